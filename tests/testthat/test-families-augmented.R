# Families with latent data (Polya-Gamma weights, truncated-normal
# utilities): which variant the augmentation step chooses, the observed-data
# log-likelihood they report, and their latent updates at fixed predictors
# against the exact conditional distributions. Every moment check allows 4.5
# Monte Carlo standard errors (a false alarm has probability about 7e-6 per
# check).

multinom_spec <- function(symmetric) list(symmetric = symmetric, num_cat = 3L)
mnp_spec <- function(num_cat = 3L, update_sigma = TRUE, replicates = 100L, nu = 4) {
  list(replicates = replicates, update_sigma = update_sigma, nu = nu, num_cat = num_cat)
}

test_that("the augmentation step builds a variant only where its data condition holds", {
  h <- load_harness("augmented.cpp")
  y01 <- c(0, 1, 1, 0)
  ones <- rep(1, 4)
  cases <- list(
    list("binomial", "probit", y01, ones, list(), "ProbitAugmentedFamily"),
    list("binomial", "probit", y01, c(1, 2, 1, 1), list(), ""),
    list("binomial", "probit", c(0, 0.5, 1, 0), ones, list(), ""),
    list("binomial", "logit", c(0, 0.5, 1, 1 / 3), c(1, 2, 1, 3), list(), "LogitAugmentedFamily"),
    list("binomial", "logit", y01, c(1, 0, 1, 1), list(), ""),
    list("binomial", "cloglog", y01, ones, list(), ""),
    list("multinomial", "", c(0, 2, 1, 1), ones, multinom_spec(FALSE), "MultinomAugmentedFamily"),
    list("multinomial", "", c(0, 2, 1, 1), c(1, 1, 0.5, 1), multinom_spec(FALSE), "")
  )
  for (cs in cases) {
    got <- h$augmented_choice(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], cs[[1]])
    label <- paste(cs[[1]], cs[[2]], paste(cs[[4]], collapse = ","))
    expect_identical(got$class, cs[[6]], label = label)
    if (nzchar(cs[[6]])) expect_true(all(got$forms == 1), label = label)
  }
  # asked for another family's variant: none
  expect_identical(h$augmented_choice("binomial", "probit", y01, ones, list(), "multinomial")$class, "")
  expect_identical(h$augmented_choice("multinomial", "", c(0, 2, 1), rep(1, 3),
                                      multinom_spec(TRUE), "multinomial")$K, 3L)
})

test_that("augmented families report the observed-data log-likelihood of the direct family", {
  h <- load_harness("augmented.cpp")
  set.seed(31)
  n <- 25
  eta <- rnorm(n, 0, 1.5)
  trials <- sample(1:6, n, replace = TRUE)
  cases <- list(
    probit = list("binomial", "probit", rbinom(n, 1, 0.5), rep(1, n), list(), eta),
    logit = list("binomial", "logit", rbinom(n, trials, 0.4) / trials, trials, list(), eta),
    baseline = list("multinomial", "", sample(0:2, n, TRUE), rep(1, n), multinom_spec(FALSE),
                    rbind(eta, rnorm(n))),
    symmetric = list("multinomial", "", sample(0:2, n, TRUE), rep(1, n), multinom_spec(TRUE),
                     rbind(eta, rnorm(n), rnorm(n)))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    got <- h$reported_and_direct(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], rbind(cs[[6]]))
    expect_equal(got[1], got[2], tolerance = 1e-12, label = nm)
  }
  # binomial coefficients included: 1 success in 3 trials at eta = 0
  got <- h$reported_and_direct("binomial", "logit", 1 / 3, 3, list(), matrix(0))
  expect_equal(got[1], log(3) - 3 * log(2))
})

test_that("the latent draws of the binary families follow their exact conditionals", {
  h <- load_harness("augmented.cpp")
  D <- 4000
  set.seed(32)
  # truncated-normal utilities, on both sides and far on the wrong side
  eta <- c(-2, -0.3, 0, 1.5, 40, -40, 0.7)
  y <- c(1, 0, 1, 0, 0, 1, 1)
  z <- h$probit_utilities(y, rbind(eta), D)
  expect_true(all(is.finite(z)))
  expect_true(all((z > 0) == (y[row(z)] == 1)))
  for (i in seq_along(eta)) {
    m <- if (y[i] == 1) tail_normal_moments(-eta[i]) else tail_normal_moments(eta[i], below = TRUE)
    label <- sprintf("probit utility, eta = %g, y = %g", eta[i], y[i])
    expect_lt(abs(mean(z[i, ]) - eta[i] - m[["mean"]]), 4.5 * sqrt(m[["var"]] / D), label = label)
    expect_lt(abs(var(z[i, ]) - m[["var"]]), 4.5 * sd((z[i, ] - mean(z[i, ]))^2) / sqrt(D),
              label = label)
  }
  # Polya-Gamma weights PG(trials, eta), whatever the proportion of successes
  trials <- c(1, 3, 2, 7)
  eta <- c(0.4, -2, 0, 5)
  omega <- h$logit_weights(c(1, 1 / 3, 0, 0.5), trials, rbind(eta), D)
  for (i in seq_along(eta)) {
    m <- pg_moments(trials[i], eta[i])
    expect_lt(abs(mean(omega[i, ]) - m[["mean"]]), 4.5 * sqrt(m[["var"]] / D),
              label = sprintf("PG(%g, %g)", trials[i], eta[i]))
  }
})

test_that("the multinomial logit folds the other categories into the offset of a binary logit", {
  h <- load_harness("augmented.cpp")
  D <- 4000
  set.seed(33)
  eta <- rbind(c(0.5, -1, 2, 0), c(1, 0.3, -0.5, 3))
  y <- c(0, 1, 2, 2)
  for (symmetric in c(FALSE, TRUE)) {
    e <- if (symmetric) rbind(eta, c(0.2, 0.2, -1, 1)) else eta
    lin_all <- if (symmetric) e else rbind(0, e)
    for (k in seq_len(nrow(e)) - 1) {
      cat_k <- if (symmetric) k else k + 1
      got <- h$multinom_latent(y, multinom_spec(symmetric), e, k, D)
      others <- lin_all[-(cat_k + 1), , drop = FALSE]
      offset <- log(colSums(exp(others)))
      label <- sprintf("symmetric = %s, predictor %d", symmetric, k)
      expect_equal(as.vector(got$offset), offset, tolerance = 1e-12, label = label)
      expect_identical(as.vector(got$kappa), ifelse(y == cat_k, 0.5, -0.5), label = label)
      v <- e[k + 1, ] - offset
      for (i in seq_along(y)) {
        m <- pg_moments(1, v[i])
        expect_lt(abs(mean(got$omega[i, ]) - m[["mean"]]), 4.5 * sqrt(m[["var"]] / D),
                  label = paste(label, "observation", i))
      }
    }
  }
})

test_that("the multinomial-probit utilities are drawn from the truncated normal of their category", {
  # Exact draws by rejection: utilities from N(eta, Sigma) kept when the
  # observed category wins. The Gibbs scans are autocorrelated, so their
  # standard errors come from batch means.
  h <- load_harness("augmented.cpp")
  Sigma <- matrix(c(1.2, 0.6, 0.6, 0.8), 2)
  eta <- cbind(c(0.3, -0.4), c(0.3, -0.4), c(0.3, -0.4), c(-1, 1.5))
  y <- c(0, 1, 2, 0)
  w <- c(1, 1, 1, 2)
  D <- 6000
  set.seed(34)
  Z <- h$mnp_utilities(y, w, mnp_spec(update_sigma = FALSE), eta, Sigma[lower.tri(Sigma, TRUE)], D)
  chol_s <- chol(Sigma)
  for (i in seq_along(y)) {
    # a weight of 2 halves the covariance
    u <- eta[, i] + t(matrix(rnorm(2 * 4e5), ncol = 2) %*% chol_s) / sqrt(w[i])
    won <- ifelse(apply(u, 2, max) < 0, 0, apply(u, 2, which.max))
    kept <- u[, won == y[i], drop = FALSE]
    for (j in 1:2) {
      draws <- Z[j, i, -(1:100)]
      se <- sqrt(batch_se(draws)^2 + var(kept[j, ]) / ncol(kept))
      expect_lt(abs(mean(draws) - mean(kept[j, ])), 4.5 * se,
                label = sprintf("category %d (weight %g), utility %d", y[i], w[i], j))
    }
    won_gibbs <- apply(Z[, i, ], 2, function(z) if (max(z) < 0) 0 else which.max(z))
    expect_true(all(won_gibbs == y[i]))
  }
  # an observation without weight keeps its predictors as utilities
  Z0 <- h$mnp_utilities(c(1, 2), c(0, 1), mnp_spec(), cbind(c(0.5, -2), c(0, 0)), c(1, 0, 1), 3)
  expect_identical(Z0[, 1, 3], c(0.5, -2))
})

test_that("the multinomial-probit covariance is its inverse-Wishart draw, scaled to trace K", {
  # Before normalising, Sigma* ~ inverse-Wishart(nu + sum(w), I + S) with S
  # the weighted residual cross-products: E[Sigma*] = (I + S) / (df - K - 1)
  # and E[Sigma*^-1] = df (I + S)^-1.
  h <- load_harness("augmented.cpp")
  set.seed(35)
  n <- 12
  K <- 2
  eta <- matrix(rnorm(K * n), K)
  Z <- eta + matrix(rnorm(K * n, 0, 0.8), K)
  w <- c(rep(1, n - 2), 0, 3)
  y <- rep(1, n)
  nu <- 5
  draws <- h$mnp_covariance_draws(y, w, mnp_spec(nu = nu), eta, Z, 20000)
  expect_equal(draws[, 5], rep(K, nrow(draws)), tolerance = 1e-12)
  r <- Z - eta
  scale <- diag(K) + r %*% (w * t(r))
  df <- nu + sum(w)
  lower <- lower.tri(diag(K), TRUE)
  sigma <- draws[, 1:3]
  expect_mean <- (scale / (df - K - 1))[lower]
  for (t in 1:3) {
    expect_lt(abs(mean(sigma[, t]) - expect_mean[t]), 4.5 * sd(sigma[, t]) / sqrt(nrow(sigma)),
              label = paste("E[Sigma*] entry", t))
  }
  precision <- t(apply(sigma, 1, function(v) {
    S <- matrix(0, K, K)
    S[lower] <- v
    S[upper.tri(S)] <- t(S)[upper.tri(S)]
    solve(S)[lower]
  }))
  expect_precision <- (df * solve(scale))[lower]
  for (t in 1:3) {
    expect_lt(abs(mean(precision[, t]) - expect_precision[t]),
              4.5 * sd(precision[, t]) / sqrt(nrow(precision)),
              label = paste("E[Sigma*^-1] entry", t))
  }
})

test_that("the multinomial probit's simulated log-likelihood estimates its class probability", {
  # With two categories the probit: P(category 1) = Phi(eta). R replicates of
  # fixed normals give a binomial estimate; an unseen category counts as half.
  h <- load_harness("augmented.cpp")
  R <- 20000L
  eta <- c(-1, 0.2, 1.3)
  y <- c(1, 0, 1)
  set.seed(36)
  got <- vapply(seq_along(y), function(i) {
    h$mnp_reported(y[i], 1, mnp_spec(2L, replicates = R), rbind(eta[i]), numeric(0))
  }, 0)
  p <- ifelse(y == 1, pnorm(eta), pnorm(-eta))
  expect_true(all(abs(exp(got) - p) < 4.5 * sqrt(p * (1 - p) / R)))
  expect_equal(h$mnp_reported(1, 1, mnp_spec(2L, replicates = 10L), matrix(-40), numeric(0)),
               log(0.5 / 10))
})

test_that("the multinomial probit refuses inputs it cannot fit", {
  h <- load_harness("augmented.cpp")
  eta <- matrix(0, 1, 2)
  expect_error(h$mnp_reported(c(0, 0), c(1, 1), mnp_spec(1L), eta, numeric(0)),
               "at least two categories", fixed = TRUE)
  expect_error(h$mnp_reported(c(0, 1), c(1, 1), mnp_spec(2L, replicates = 0L), eta, numeric(0)),
               "`spec$replicates` must be at least 1", fixed = TRUE)
  expect_error(h$mnp_reported(c(0, 3), c(1, 1), mnp_spec(2L), eta, numeric(0)),
               "codes must lie in 0 ... 1", fixed = TRUE)
})
