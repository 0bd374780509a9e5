# Rank-normalised split R-hat and bulk effective sample size of draws held
# as an iterations x chains matrix.

# Stationary Gaussian AR(1) chains with unit marginal variance, one column
# per chain, shifted by `shift` (recycled over the chains).
ar1_chains <- function(n, chains, rho, shift = 0) {
  sapply(seq_len(chains), function(c) {
    e <- rnorm(n, sd = sqrt(1 - rho^2))
    as.numeric(stats::filter(e, rho, method = "recursive", init = rnorm(1))) +
      shift[(c - 1L) %% length(shift) + 1L]
  })
}

test_that("R-hat and bulk ESS agree with the posterior package", {
  skip_if_not_installed("posterior")
  fixtures <- withr::with_seed(1, list(
    iid = matrix(rnorm(2000), 500),
    autocorrelated = ar1_chains(1000, 4, 0.9),
    antithetic_odd_length = ar1_chains(301, 3, -0.4),
    shifted_means = ar1_chains(400, 4, 0.3, shift = c(0, 0, 0, 1)),
    unequal_scales = matrix(rnorm(2000) * rep(c(1, 1, 1, 3), each = 500), 500),
    tied_counts = matrix(rpois(800, 2), 200),
    # -0 and 0 tie; values of both signs and of far-apart scales
    signed_ties = matrix(sample(c(-0, 0, -1.5, 2, -1e300, 1e-300), 800, TRUE), 200),
    single_chain = matrix(rnorm(100), 100, 1),
    constant = matrix(1, 50, 2),
    missing = matrix(c(NA, rnorm(99)), 50)
  ))
  for (name in names(fixtures)) {
    x <- fixtures[[name]]
    expect_equal(split_rhat(x), posterior::rhat(x), tolerance = 1e-9, label = name)
    # posterior warns when it caps the ESS; the value is what is compared
    expect_equal(bulk_ess(x), suppressWarnings(posterior::ess_bulk(x)), tolerance = 1e-9,
                 label = name)
  }
})

test_that("the ESS of AR(1) chains is N (1 - rho) / (1 + rho)", {
  # 4 chains of 5000 draws, N = 20000. The relative standard error of an
  # integrated autocorrelation time summed over a window of M lags is about
  # sqrt(2 (2M + 1) / N) (Sokal); the initial monotone sequence stops within
  # M = 8 lags for |rho| <= 0.5, giving 4.1%, so 15% is over 3.5 standard
  # errors. The antithetic case checks that ESS may exceed N.
  withr::local_seed(4)
  for (rho in c(0.5, -0.3)) {
    expected <- 20000 * (1 - rho) / (1 + rho)
    expect_equal(bulk_ess(ar1_chains(5000, 4, rho)), expected, tolerance = 0.15,
                 label = paste("rho =", rho))
  }
})

test_that("R-hat flags chains that disagree in location or in scale", {
  withr::local_seed(5)
  iid <- matrix(rnorm(4000), 1000)
  expect_lt(split_rhat(iid), 1.01)
  shifted <- iid + rep(c(0, 0, 0, 2), each = 1000)
  expect_gt(split_rhat(shifted), 1.1)
  # a chain trending upwards: the two halves of each chain disagree
  trending <- iid + seq(0, 3, length.out = 1000)
  expect_gt(split_rhat(trending), 1.1)
  # equal medians, one chain three times as wide: only the folded draws
  # reveal it
  wide <- iid * rep(c(1, 1, 1, 3), each = 1000)
  z <- rank_normalise(split_chains(wide))
  bulk_only <- sqrt((nrow(z) * var(colMeans(z)) / mean(apply(z, 2, var)) + nrow(z) - 1) /
                      nrow(z))
  expect_lt(bulk_only, 1.01)
  expect_gt(split_rhat(wide), 1.05)
})

test_that("degenerate draws give NA and short chains a finite capped ESS", {
  expect_identical(split_rhat(matrix(2, 20, 2)), NA_real_)
  # columns of per-chain matrices: a non-finite draw spoils only its column
  a <- matrix(rnorm(40), 20)
  b <- matrix(rnorm(40), 20)
  b[3, 2] <- NaN
  expect_identical(split_rhat_columns(list(a, b), 2:1),
                   c(NA_real_, split_rhat(cbind(a[, 1], b[, 1]))))
  expect_error(split_rhat_columns(list(a, b), 3L), "not one of the draws")
  expect_error(split_rhat_columns(list(a, b[-1, ]), 1L), "same dimensions")
  expect_identical(bulk_ess(matrix(c(1, Inf, rnorm(38)), 20)), NA_real_)
  expect_identical(bulk_ess(matrix(rnorm(4), 2)), NA_real_)
  # chains of 10 draws leave too few lags for the monotone sequence: the
  # first pair of autocorrelations alone gives the time, and no ESS may
  # exceed S log10 S
  ess <- withr::with_seed(6, replicate(20, bulk_ess(matrix(rnorm(20), 10))))
  expect_true(all(ess > 0 & ess <= 20 * log10(20) + 1e-9))
})

test_that("a fit is reported as not converged for each symptom, and only then", {
  params <- function(rhat = c(1, 1), ess = c(400, 400)) {
    data.frame(parameter = c("sigma", "leaf_sd"), rhat = rhat, ess_bulk = ess)
  }
  ok_fitted <- rep(1.01, 100)
  cases <- list(
    list(params(), ok_fitted, character()),
    list(params(rhat = c(1.2, 1)), ok_fitted, "R-hat above 1.05 for sigma \\(1.20\\)"),
    list(params(rhat = c(1, 1.3)), ok_fitted, "R-hat above 1.05 for leaf_sd \\(1.30\\)"),
    list(params(ess = c(60, 400)), ok_fitted, "bulk ESS below 100 for sigma \\(60\\)"),
    # the leaf scale's ESS alone is no symptom
    list(params(ess = c(400, 20)), ok_fitted, character()),
    list(params(), c(rep(1.1, 10), rep(1, 90)), "R-hat above 1.05 for 10% of the fitted values"),
    list(params(), c(rep(1.1, 4), rep(1, 96)), character()),
    list(params(rhat = c(NA, 1)), NULL, character())
  )
  for (cs in cases) {
    got <- convergence_problems(list(parameters = cs[[1]], fitted_rhat = cs[[2]]))
    if (length(cs[[3]])) expect_match(got, cs[[3]]) else expect_identical(got, character())
  }

  # Two chains of 25 draws: sylvanix() warns once, summary() says the same
  # (the other tests' short fits turn the check off).
  withr::local_options(sylvanix.check_convergence = TRUE)
  d <- interface_data()
  expect_warning(fit <- quick_fit(y_gauss ~ x1, d, gaussian()), "chains have not converged")
  # each checked row's R-hat is that of its draws, the chains side by side
  eta <- lapply(fit$chains, function(ch) ch$eta[[1]])
  n <- ncol(eta[[1]])
  rows <- unique(round(seq(1, n, length.out = min(n, 200))))
  expect_equal(convergence_diagnostics(fit)$fitted_rhat,
               vapply(rows, function(j) split_rhat(sapply(eta, function(m) m[, j])), 0))
  s <- summary(fit)
  expect_true(length(s$convergence) > 0)
  expect_output(print(s), "Not converged: .*Run longer chains")
})
