# Fits of the same data with and without data augmentation, and the check
# that both give the same posterior.

# Draws of a functional of the model (draws x columns) agree when every
# column's posterior mean agrees within its Monte Carlo error:
# z = difference / sqrt(se_a^2 + se_b^2), standard errors by 20 batch means,
# each z referred to t with 19 degrees of freedom, with a Bonferroni bound
# over the columns for a false-alarm probability of 1e-3 per call.
expect_same_posterior <- function(a, b, label) {
  bound <- stats::qt(1 - 1e-3 / (2 * ncol(a)), df = 19)
  expect_lt(max(abs(posterior_z(a, b))), bound, label = label)
}

posterior_z <- function(a, b) {
  se <- function(d) apply(d, 2, batch_se, batches = 20)
  (colMeans(a) - colMeans(b)) / sqrt(se(a)^2 + se(b)^2)
}

# Multinomial probit with two utilities: the winning class (1 the base, 2 or
# 3) of each column of utilities u (2 x m), and the class probabilities of
# each row of utility means eta (n x 2) under the error factor L, by `sims`
# simulated utility vectors.
mnp_winner <- function(u) ifelse(pmax(u[1, ], u[2, ]) < 0, 1, ifelse(u[1, ] >= u[2, ], 2, 3))
mnp_class_probs <- function(eta, L, sims = 20000L) {
  z <- L %*% matrix(stats::rnorm(2 * sims), 2)
  t(apply(eta, 1, function(e) tabulate(mnp_winner(e + z), 3) / sims))
}

# The posterior of the predictors at every observation (first and second
# moments, which together compare the intervals' centres and widths), of the
# auxiliary parameters, and of any derived quantities: `derived(fit)` maps a
# fit to a named list of further draws matrices (class probabilities,
# held-out densities, ...).
expect_same_fits <- function(direct, augmented, label, derived = NULL) {
  expect_false(direct$augmented, label = paste(label, "direct"))
  expect_true(augmented$augmented, label = paste(label, "augmented"))
  for (k in seq_along(direct$eta)) {
    what <- paste(label, "predictor", k)
    expect_same_posterior(direct$eta[[k]], augmented$eta[[k]], paste(what, "mean"))
    expect_same_posterior(direct$eta[[k]]^2, augmented$eta[[k]]^2, paste(what, "second moment"))
  }
  if (!is.null(direct$aux)) {
    expect_identical(augmented$aux_names, direct$aux_names, label = label)
    expect_same_posterior(direct$aux, augmented$aux, paste(label, "auxiliary parameters"))
  }
  if (is.null(derived)) return(invisible())
  d <- derived(direct)
  a <- derived(augmented)
  for (nm in names(d)) expect_same_posterior(d[[nm]], a[[nm]], paste(label, nm))
}

# Fits case `cs` (family, link, spec, y, w, K, X, offset) once directly and
# once augmented, with the same seed and settings: 20 trees per predictor
# and the leaf scale held fixed, so that the chains mix well enough for a
# short run.
fit_direct_and_augmented <- function(cs, num_burn = 150L, num_draws = 1500L) {
  lapply(list(direct = character(), augmented = cs$family), function(augment) {
    set.seed(99)
    ctl <- fit_control(K = cs$K, num_trees = rep(20L, cs$K), num_burn = num_burn,
                       num_draws = num_draws, sigma_mu = rep(1.5 / sqrt(20), cs$K),
                       update_sigma_mu = FALSE, augment = augment)
    call_fit(cs$X, cs$y, ctl, family = cs$family, link = cs$link, spec = cs$spec, w = cs$w,
             offset = matrix(if (is.null(cs$offset)) 0 else cs$offset, cs$K, length(cs$y)))
  })
}

# Per draw, the density of each held-out observation of case `cs` (rows
# X_test, responses y_test) under the direct family: a draws x rows matrix.
heldout_density <- function(cs, fit) {
  sums <- predict_fit(fit, cs$X_test, soft = FALSE)
  offset <- if (is.null(cs$offset)) rep(0, cs$K) else rep_len(cs$offset, cs$K)
  eta <- lapply(seq_along(sums), function(k) sums[[k]] + offset[k])
  aux <- if (is.null(fit$aux)) matrix(0, 0, 0) else fit$aux
  exp(.Call("_sylvanix_sylvanix_logdens", as.numeric(cs$y_test), rep(1, length(cs$y_test)),
            eta, cs$family, cs$link, cs$spec, aux, PACKAGE = "sylvanix"))
}

# One simulated case per augmented variant, with n training and m held-out
# rows of two inputs (X, y, w and X_test, y_test), the family's name, link,
# number of predictors K, specification and starting offset.
augmented_fit_cases <- function(n, m, seed = 7) {
  set.seed(seed)
  X <- matrix(stats::runif((n + m) * 2), n + m, 2)
  wave <- sin(2 * pi * X[, 1])
  slope <- 2 * X[, 2] - 1
  eta <- -0.2 + 0.9 * wave + 0.6 * slope
  mu <- exp(0.8 + 0.7 * wave + 0.4 * slope)
  zero <- stats::rbinom(n + m, 1, 0.3)
  trials <- sample(1:4, n + m, replace = TRUE)
  e2 <- cbind(0.3 + 1.5 * wave, -0.2 + 1.5 * slope)
  p <- cbind(1, exp(e2)) / rowSums(cbind(1, exp(e2)))
  ord <- findInterval(1.5 * wave + slope + stats::rlogis(n + m), c(-1.2, 0.2, 1.5))
  theta <- list(update_theta = TRUE, theta_prior_rate = 0.1, theta_prior_shape = 1, theta = 2)
  ordinal <- function(link) {
    list(family = "ordinal", link = link, y = ord, K = 1,
         spec = list(update_cuts = TRUE, num_cat = 4L,
                     cuts = ordinal_quantile[[link]](cumsum(tabulate(ord + 1, 4))[1:3] / length(ord))))
  }
  cases <- list(
    probit = list(family = "binomial", link = "probit", K = 1, spec = list(),
                  y = as.numeric(stats::runif(n + m) < stats::pnorm(eta))),
    logit_trials = list(family = "binomial", link = "logit", K = 1, spec = list(),
                        y = stats::rbinom(n + m, trials, stats::plogis(eta)) / trials, w = trials),
    multinomial = list(family = "multinomial", link = "", K = 2,
                       spec = list(symmetric = FALSE, num_cat = 3L),
                       y = apply(p, 1, function(pr) sample.int(3, 1, prob = pr)) - 1),
    negbin = list(family = "negbin", link = "", K = 1, spec = theta, offset = 0.8,
                  y = stats::rnbinom(n + m, size = 3, mu = mu)),
    zip = list(family = "zip", link = "", K = 2, spec = list(), offset = c(0.8, -0.8),
               y = stats::rpois(n + m, mu) * (1 - zero)),
    zinb = list(family = "zinb", link = "", K = 2, spec = theta, offset = c(0.8, -0.8),
                y = stats::rnbinom(n + m, size = 3, mu = mu) * (1 - zero)),
    ordinal_logit = ordinal("logit"),
    ordinal_probit = ordinal("probit"),
    ordinal_cloglog = ordinal("cloglog")
  )
  train <- seq_len(n)
  lapply(cases, function(cs) {
    w <- if (is.null(cs$w)) rep(1, n + m) else cs$w
    cs$X_test <- X[-train, ]
    cs$y_test <- cs$y[-train]
    cs$X <- X[train, ]
    cs$y <- cs$y[train]
    cs$w <- w[train]
    cs
  })
}
