# Whole fits of the direct families on data simulated from them: the sampler,
# with its Laplace and exponential-form leaf targets and the families'
# auxiliary updates, must give back the truth.

test_that("each direct family fitted to its own simulated data recovers the truth", {
  # The auxiliary parameters (and the mean zero-inflation probability) are
  # checked jointly: the truth must lie within z posterior sds of the
  # posterior mean, z making the m intervals a simultaneous 95% set
  # (Bonferroni over every checked parameter; a normal interval, since a few
  # hundred draws cannot place extreme quantiles). Correlation floors come
  # from six pilot seeds with these settings: the lowest pilot correlation
  # less two pilot sds, rounded down to 0.05 and at most 0.9. A family whose
  # leaf targets or auxiliary update aim at the wrong posterior misses by far
  # more.
  results <- lapply(family_fit_cases, function(cs) {
    set.seed(2718)
    run_family_fit(cs)
  })
  expect_recovery(results, family_fit_cases)
})

test_that("an ordinal fit stores predictors and cut-points shifted together", {
  # The stored draws remove the mean predictor of each draw from the
  # predictors, the trees and the cut-points alike: the stored forests plus
  # the offset give the stored predictors, whose mean is then 0, and the
  # stored predictors with the stored cut-points give the recorded
  # log-likelihood.
  cs <- family_fit_cases$ordinal_logit
  set.seed(5)
  n <- 120
  X <- matrix(stats::runif(n * 2), n, 2)
  sim <- cs$simulate(X)
  spec <- cs$spec(sim$y)
  offset <- matrix(seq(-0.5, 0.5, length.out = n), 1, n)
  fit <- call_fit(X, sim$y, fit_control(num_trees = 10L, num_burn = 20L, num_draws = 15L),
                  family = "ordinal", link = "logit", spec = spec, offset = offset)
  pred <- predict_fit(fit, X, soft = FALSE)[[1]]
  expect_equal(pred + offset[rep(1, nrow(pred)), ], fit$eta[[1]], tolerance = 1e-10)
  expect_equal(rowMeans(fit$eta[[1]]), rep(0, nrow(pred)), tolerance = 1e-10)
  # the first cut-point is fixed, so its stored value moves with the shift
  expect_gt(stats::sd(fit$aux[, 1]), 0)
  ll <- .Call("_sylvanix_sylvanix_logdens", as.numeric(sim$y), rep(1, n), fit$eta, "ordinal",
              "logit", spec, fit$aux, PACKAGE = "sylvanix")
  expect_equal(rowSums(ll), fit$loglik[, 1], tolerance = 1e-10)
})
