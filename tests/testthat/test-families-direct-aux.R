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
  # With n observations the posterior concentrates within a few posterior
  # standard deviations of the true value; the chain starts at the truth, so
  # |posterior mean - truth| < 4 posterior sd fails with probability ~1e-4
  # per parameter. A wrong likelihood term moves it by many sd.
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
  ord_y <- function(e) findInterval(rlogis(n, e), c(-0.5, 0.7, 2.1))
  rtweedie <- function(mu, phi, p) {
    # compound Poisson-Gamma: N ~ Poisson(lambda), each jump Gamma(a, scale)
    lambda <- mu^(2 - p) / (phi * (2 - p))
    a <- (2 - p) / (p - 1)
    scale <- phi * (p - 1) * mu^(p - 1)
    N <- rpois(length(mu), lambda)
    ifelse(N > 0, rgamma(length(mu), N * a, scale = scale), 0)
  }
  start <- function(spec, values) utils::modifyList(spec, as.list(values))
  cases <- list(
    list("negbin", "", start(nb_prior, c(theta = 2.5)), rnbinom(n, size = 2.5, mu = mu),
         eta, c(theta = 2.5), 300),
    list("zinb", "", start(nb_prior, c(theta = 2.5)),
         rnbinom(n, size = 2.5, mu = mu) * rbinom(n, 1, plogis(0.8)),
         rbind(eta, -0.8), c(theta = 2.5), 300),
    list("tweedie", "", start(tw_prior, c(phi = 1.3, power = 1.4)), rtweedie(mu, 1.3, 1.4),
         eta, c(phi = 1.3, power = 1.4), 150),
    list("Gamma", "", start(gamma_prior, c(shape = 3)), rgamma(n, 3, rate = 3 / mu),
         eta, c(shape = 3), 300),
    list("beta", "", start(beta_prior, c(phi = 6)),
         rbeta(n, plogis(eta) * 6, plogis(-eta) * 6), eta, c(phi = 6), 300),
    list("ordbeta", "", start(ob_prior(1), c(cut1 = -0.6, cut2 = 1.4, phi = 8)), ob_y(eta),
         eta, c(cut1 = -0.6, cut2 = 1.4, phi = 8), 300),
    list("ordinal", "logit", list(update_cuts = TRUE, cuts = c(-0.5, 0.7, 2.1), num_cat = 4),
         ord_y(eta), eta, c(cut2 = 0.7, cut3 = 2.1), 300)
  )
  for (cs in cases) {
    eta_k <- if (is.matrix(cs[[5]])) cs[[5]] else rbind(cs[[5]])
    out <- h$aux_chain(cs[[1]], cs[[2]], cs[[4]], rep(1, n), cs[[3]], eta_k, cs[[7]])
    expect_equal(out$loglik_gap, 0, tolerance = 1e-8, label = paste(cs[[1]], "refresh"))
    truth <- cs[[6]]
    for (nm in names(truth)) {
      d <- out$draws[, nm]
      expect_lt(abs(mean(d) - truth[[nm]]), 4 * sd(d), label = paste(cs[[1]], nm))
      expect_gt(sd(d), 0, label = paste(cs[[1]], nm, "moves"))
    }
  }
})
