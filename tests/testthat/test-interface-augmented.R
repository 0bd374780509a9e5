# Data augmentation through the modelling interface: used by default where
# the data allow it, refused visibly (with the reason) where they do not,
# and the multinomial probit's predictions.

d <- interface_data()

test_that("augmentation is used where the data allow it and a refusal says why", {
  w2 <- rep(c(1, 2), length.out = nrow(d))
  w0 <- rep(c(1, 0, 1), length.out = nrow(d))
  succ <- cbind(y_succ, 5 - y_succ) ~ x1
  # formula, family, weights, the reason expected in the message (NULL: augmented)
  cases <- list(
    list(y_bin ~ x1, binomial(link = "probit"), NULL, NULL),
    list(succ, binomial(), NULL, NULL),
    list(y_cat ~ x1, multinomial(), NULL, NULL),
    list(y_bin ~ x1, binomial(link = "probit"), w2, "weights other than 1"),
    list(succ, binomial(link = "probit"), NULL, "weights other than 1"),
    list(y_prop ~ x1, binomial(link = "probit"), NULL, "proportions"),
    list(y_bin ~ x1, binomial(), w0, "weights of 0"),
    list(y_cat ~ x1, multinomial(), w2, "other weights"),
    list(y_nb ~ x1, negbinomial(), NULL, NULL),
    list(y_nb ~ x1, negbinomial(), w2, "unit weights"),
    list(y_zi ~ x1, zero_inflated_poisson(), NULL, NULL),
    list(y_zi ~ x1, zero_inflated_negbinomial(), w2, "unit weights"),
    list(y_ord ~ x1, ordinal(link = "probit"), NULL, NULL),
    list(y_ord ~ x1, ordinal(link = "cloglog"), w2, "unit weights")
  )
  for (cs in cases) {
    label <- paste(deparse1(cs[[1]]), cs[[2]]$family, cs[[2]]$link, !is.null(cs[[3]]))
    run <- function() quick_fit(cs[[1]], d, cs[[2]], weights = cs[[3]])
    if (is.null(cs[[4]])) {
      expect_message(fit <- run(), NA)
      expect_true(fit$chains[[1]]$augmented, label = label)
      expect_output(print(fit), "Augmented: +yes")
    } else {
      expect_message(fit <- run(), paste("without data augmentation.*", cs[[4]]), info = label)
      expect_false(fit$chains[[1]]$augmented, label = label)
      expect_output(print(fit), paste0("Augmented: +no \\(.*", cs[[4]]))
    }
  }
  # switched off, or no variant for the link: no message
  expect_message(off <- quick_fit(y_bin ~ x1, d, binomial(link = "probit"),
                                  control = sylvanix_control(augment = FALSE)), NA)
  expect_false(off$chains[[1]]$augmented)
  expect_output(print(off), "Augmented: +no \\(turned off in sylvanix_control\\(\\)\\)")
  expect_message(cll <- quick_fit(y_bin ~ x1, d, binomial(link = "cloglog")), NA)
  expect_output(print(cll), "Augmented: +no\n")
  # shared forests update both predictors at once; the latent data are per predictor
  expect_message(shared <- quick_fit(list(y_zi ~ x1, zi ~ x1), d, zero_inflated_poisson(),
                                     control = sylvanix_control(share_forests = TRUE)),
                 "without data augmentation.*share_forests")
  expect_false(shared$chains[[1]]$augmented)
})

test_that("zero-inflated fits tell structural from sampling zeros and warn without zeros", {
  fit <- quick_fit(list(y_zi ~ x1, zi ~ x1), d, zero_inflated_poisson())
  pi <- fitted(fit, type = "zero_inflation", summary = FALSE)
  eta <- fitted(fit, type = "link", summary = FALSE)
  mu <- exp(eta[, , "mu"])
  expect_equal(pi, stats::plogis(eta[, , "zi"]))
  p <- fitted(fit, type = "structural_zero", y = fit$y, summary = FALSE)
  zero <- matrix(fit$y == 0, nrow(p), ncol(p), byrow = TRUE)
  expect_equal(p, ifelse(zero, pi / (pi + (1 - pi) * exp(-mu)), 0))
  expect_error(fitted(fit, type = "structural_zero"), "needs the observed counts as `y`")
  # no zeros: said clearly, and the chain still moves
  expect_warning(nz <- quick_fit(I(y_count + 1) ~ x1, d, zero_inflated_negbinomial()),
                 "no zeros.*negbinomial\\(\\) instead")
  expect_true(all(is.finite(unlist(nz$chains[[1]]$eta))))
  expect_gt(stats::sd(nz$chains[[1]]$aux[, 1]), 0)
})

test_that("a multinomial-probit fit gives class probabilities, classes and its covariance", {
  fit <- quick_fit(y_cat ~ x1 + x2 + f, d, multinomial_probit(num_sims = 200))
  expect_identical(fit$predictors, c("q", "r"))
  s <- summary(fit)$parameters
  expect_true(all(c("sigma11", "sigma21", "sigma22") %in% rownames(s)))
  sigma <- do.call(rbind, lapply(fit$chains, `[[`, "aux"))
  expect_equal(sigma[, 1] + sigma[, 3], rep(2, nrow(sigma)), tolerance = 1e-12)
  expect_true(all(sigma[, 2]^2 < sigma[, 1] * sigma[, 3]))
  ps <- prior_summary(fit)
  expect_identical(ps$prior[ps$parameter == "Sigma"], "inverse-Wishart(3, I), scaled to trace 2")
  p <- fitted(fit, newdata = d[1:4, ], ndraws = 10, summary = FALSE)
  expect_identical(dim(p), c(10L, 4L, 3L))
  expect_identical(dimnames(p)[[3]], c("p", "q", "r"))
  expect_equal(unname(apply(p, 1:2, sum)), matrix(1, 10, 4), tolerance = 1e-12)
  sim <- posterior_predict(fit, ndraws = 7)
  expect_equal(dim(sim), c(7, nrow(d)))
  expect_true(all(sim %in% 1:3))
  # The pointwise log-likelihood (num_sims fresh simulations) against the
  # sampler's record (100 fixed replicates) per draw: both estimate the log
  # of the observed class's probability p with a binomial error, of
  # variance (1 - p) / (p M) and bias -(1 - p) / (2 p M) for M simulations.
  ll <- log_lik(fit)
  expect_equal(dim(ll), c(50L, nrow(d)))
  p_obs <- exp(ll)
  v <- (1 - p_obs) / p_obs
  record <- unlist(lapply(fit$chains, `[[`, "loglik"))
  bias <- rowSums(v) / 2 * (1 / 100 - 1 / 200)
  z <- (rowSums(ll) - record - bias) / sqrt(rowSums(v) * (1 / 100 + 1 / 200))
  expect_lt(max(abs(z)), 4.5)
})

test_that("the multinomial probit recovers the class probabilities of its own model", {
  # Utilities with correlated errors; the true class probabilities by
  # simulation. The floor is the lowest correlation over six pilot seeds
  # less two pilot sds, rounded down to 0.05.
  set.seed(6)
  n <- 300
  dd <- data.frame(x1 = stats::runif(n), x2 = stats::runif(n))
  eta <- cbind(1.2 * sin(2 * pi * dd$x1), 1.5 * (2 * dd$x2 - 1))
  L <- t(chol(matrix(c(1.4, 0.7, 0.7, 0.6), 2)))
  dd$y <- factor(c("a", "b", "c")[mnp_winner(t(eta) + L %*% matrix(stats::rnorm(2 * n), 2))])
  truth <- mnp_class_probs(eta, L)
  fit <- sylvanix(y ~ x1 + x2, dd, family = multinomial_probit(num_sims = 200), chains = 1,
                  warmup = 300, draws = 300, seed = 6, refresh = 0)
  est <- fitted(fit)[, "Estimate", ]
  expect_gt(stats::cor(as.vector(est), as.vector(truth)), 0.9)
})
