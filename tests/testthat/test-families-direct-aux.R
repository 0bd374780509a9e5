# Slice-sampling updates of the direct families' auxiliary parameters, run
# through the C++ harness with the predictors held fixed.

# Monte Carlo standard error of a chain's mean by batch means (the draws are
# autocorrelated); 20 batches.
batch_se <- function(x, batches = 20) {
  x <- x[seq_len(length(x) - length(x) %% batches)]
  sd(colMeans(matrix(x, ncol = batches))) / sqrt(batches)
}

nb_prior <- list(update_theta = TRUE, theta_prior_rate = 1.5, theta_prior_shape = 3, theta = 1)
tw_prior <- list(update_power = TRUE, update_phi = TRUE, phi_prior_rate = 1,
                 phi_prior_shape = 2, power = 1.5, phi = 1)
gamma_prior <- list(update_shape = TRUE, shape_prior_rate = 0.5, shape_prior_shape = 2, shape = 1)
beta_prior <- list(update_phi = TRUE, phi_prior_rate = 0.5, phi_prior_shape = 2, phi = 1)
ob_prior <- function(alpha) {
  list(cut_alpha = alpha, cut_anchor = 0.5, update_phi = TRUE, phi_prior_rate = 0.5,
       phi_prior_shape = 2, phi = 1, cut2 = 1, cut1 = 0)
}
ord_prior <- list(update_cuts = TRUE, cuts = c(0, 1), num_cat = 3)

test_that("with every weight 0 the auxiliary updates draw from their priors", {
  # Prior means: Gamma(shape, rate) has mean shape / rate; the power's uniform
  # prior on (1, 2) has mean 1.5; the ordered-beta cut-points with
  # cut_alpha = 1 are the order statistics of two logistic variates around the
  # anchor (means anchor -/+ 1), and with cut_alpha = 3 the outcome
  # probabilities at the anchor are Dirichlet(3, 3, 3), so E[P0 P1] =
  # 3 * 3 / (9 * 10) (1/12 under cut_alpha = 1); the second ordinal cut is a logistic variate truncated to
  # (0, Inf), mean 2 log 2. Tolerance: five batch-means standard errors.
  h <- load_harness("families_direct.cpp")
  ob_p0p1 <- function(d) plogis(d[, "cut1"] - 0.5) * plogis(0.5 - d[, "cut2"])
  cases <- list(
    list("negbin", "", nb_prior, 1, function(d) d[, "theta"], 2),
    list("zinb", "", nb_prior, 2, function(d) d[, "theta"], 2),
    list("tweedie", "", tw_prior, 1, function(d) d[, "phi"], 2),
    list("tweedie", "", tw_prior, 1, function(d) d[, "power"], 1.5),
    list("Gamma", "", gamma_prior, 1, function(d) d[, "shape"], 4),
    list("beta", "", beta_prior, 1, function(d) d[, "phi"], 4),
    list("ordbeta", "", ob_prior(1), 1, function(d) d[, "cut1"], -0.5),
    list("ordbeta", "", ob_prior(1), 1, function(d) d[, "cut2"], 1.5),
    list("ordbeta", "", ob_prior(1), 1, function(d) d[, "phi"], 4),
    list("ordbeta", "", ob_prior(3), 1, ob_p0p1, 0.1),
    list("ordinal", "logit", ord_prior, 1, function(d) d[, "cut2"], 2 * log(2))
  )
  set.seed(11)
  n <- 5
  y <- c(0, 1, 2, 0.5, 1)
  for (cs in cases) {
    eta <- matrix(rnorm(n * cs[[4]]), nrow = cs[[4]])
    out <- h$aux_chain(cs[[1]], cs[[2]], y, rep(0, n), cs[[3]], eta, 4000)
    stat <- cs[[5]](out$draws)
    expect_lt(abs(mean(stat) - cs[[6]]), 5 * batch_se(stat), label = cs[[1]])
  }
})

test_that("with the predictors at the truth the auxiliary draws centre on the truth", {
  # The posterior of the auxiliary parameters given the true predictors is
  # close to normal with standard deviations se from the observed information
  # at the truth (computed from the evaluation routine's log-likelihood, which
  # the density tests check against R). Its mean lies within 4 se of the
  # truth (fails with probability ~1e-4 per parameter); the chain starts at the
  # truth, so its mean and spread follow the posterior's up to Monte Carlo
  # error. A spread outside (se / 2, 2 se) means the sampler targets another
  # distribution.
  h <- load_harness("families_direct.cpp")
  set.seed(5)
  n <- 1500
  eta <- rnorm(n, 0.3, 0.6)
  mu <- exp(eta)
  ob_y <- function(e) {
    u <- runif(n)
    p0 <- 1 - plogis(e + 0.6)
    p1 <- plogis(e - 1.4)
    ifelse(u < p0, 0, ifelse(u > 1 - p1, 1, rbeta(n, plogis(e) * 8, plogis(-e) * 8)))
  }
  rtweedie <- function(mu, phi, p) {
    # compound Poisson-Gamma: N ~ Poisson(lambda) jumps, each Gamma(a, scale)
    lambda <- mu^(2 - p) / (phi * (2 - p))
    a <- (2 - p) / (p - 1)
    scale <- phi * (p - 1) * mu^(p - 1)
    N <- rpois(length(mu), lambda)
    ifelse(N > 0, rgamma(length(mu), N * a, scale = scale), 0)
  }
  start <- function(spec, values) utils::modifyList(spec, as.list(values))
  cases <- list(
    list(family = "negbin", spec = start(nb_prior, c(theta = 2.5)),
         y = rnbinom(n, size = 2.5, mu = mu), truth = c(theta = 2.5), iterations = 300),
    list(family = "zinb", spec = start(nb_prior, c(theta = 2.5)), eta = cbind(eta, -0.8),
         y = rnbinom(n, size = 2.5, mu = mu) * rbinom(n, 1, plogis(0.8)),
         truth = c(theta = 2.5), iterations = 300),
    list(family = "tweedie", spec = start(tw_prior, c(phi = 1.3, power = 1.4)),
         y = rtweedie(mu, 1.3, 1.4), truth = c(phi = 1.3, power = 1.4), iterations = 150),
    list(family = "Gamma", spec = start(gamma_prior, c(shape = 3)),
         y = rgamma(n, 3, rate = 3 / mu), truth = c(shape = 3), iterations = 300),
    list(family = "beta", spec = start(beta_prior, c(phi = 6)),
         y = rbeta(n, plogis(eta) * 6, plogis(-eta) * 6), truth = c(phi = 6), iterations = 300),
    list(family = "ordbeta", spec = start(ob_prior(1), c(cut1 = -0.6, cut2 = 1.4, phi = 8)),
         y = ob_y(eta), truth = c(cut1 = -0.6, cut2 = 1.4, phi = 8), iterations = 300),
    # the first cut-point is fixed: it sets the location
    list(family = "ordinal", link = "logit",
         spec = list(update_cuts = TRUE, cuts = c(-0.5, 0.7, 2.1), num_cat = 4),
         y = findInterval(rlogis(n, eta), c(-0.5, 0.7, 2.1)), fixed = -0.5,
         truth = c(cut2 = 0.7, cut3 = 2.1), iterations = 300)
  )
  for (cs in cases) {
    cs$link <- if (is.null(cs$link)) "" else cs$link
    cs$eta <- if (is.null(cs$eta)) eta else cs$eta
    cs$w <- rep(1, n)
    out <- h$aux_chain(cs$family, cs$link, cs$y, cs$w, cs$spec, t(as.matrix(cs$eta)),
                       cs$iterations)
    expect_equal(out$loglik_gap, 0, tolerance = 1e-8, label = paste(cs$family, "refresh"))
    se <- info_se(function(v) fam_loglik(cs, c(cs$fixed, v)), cs$truth)
    for (j in seq_along(cs$truth)) {
      d <- out$draws[, names(cs$truth)[j]]
      lab <- paste(cs$family, names(cs$truth)[j])
      expect_lt(abs(mean(d) - cs$truth[[j]]), 4 * se[j], label = lab)
      expect_gt(sd(d), se[j] / 2, label = lab)
      expect_lt(sd(d), 2 * se[j], label = lab)
    }
  }
})
