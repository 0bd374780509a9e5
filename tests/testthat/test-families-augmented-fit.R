# Whole fits with latent data against the direct families on the same data:
# the posterior of every predictor at every observation, of the auxiliary
# parameters and of the density of held-out observations must agree within
# Monte Carlo error.

# One simulated case per augmented variant: 80 training and 30 held-out
# rows, two inputs.
augmented_fit_cases <- function() {
  set.seed(7)
  n <- 80
  m <- 30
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

test_that("augmented fits give the posterior of the direct families", {
  cases <- augmented_fit_cases()
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fits <- fit_direct_and_augmented(cs)
    derived <- function(fit) {
      out <- list()
      # held-out trials would need their own weights; a trial's density will do
      if (cs$family != "binomial" || cs$link != "logit") {
        out$`held-out density` <- heldout_density(cs, fit)
      }
      if (cs$family == "multinomial") {
        den <- 1 + exp(fit$eta[[1]]) + exp(fit$eta[[2]])
        out$`P(category 1)` <- exp(fit$eta[[1]]) / den
        out$`P(category 2)` <- exp(fit$eta[[2]]) / den
      }
      out
    }
    expect_same_fits(fits$direct, fits$augmented, nm, derived)
    # the recorded log-likelihood is the observed-data one
    ll <- .Call("_sylvanix_sylvanix_logdens", cs$y, cs$w, fits$augmented$eta, cs$family,
                cs$link, cs$spec, if (is.null(fits$augmented$aux)) matrix(0, 0, 0)
                else fits$augmented$aux, PACKAGE = "sylvanix")
    expect_equal(fits$augmented$loglik[, 1], rowSums(ll), tolerance = 1e-10,
                 label = paste(nm, "reported log-likelihood"))
  }
})
