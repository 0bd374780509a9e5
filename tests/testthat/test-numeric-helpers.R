# Shared numerical helpers, reached through the C++ harness.

# Standard error of a chain's mean from 50 batch means (absorbs autocorrelation).
batch_se <- function(x, batches = 50) {
  means <- tapply(x, rep(seq_len(batches), each = length(x) %/% batches)[seq_along(x)], mean)
  sd(means) / sqrt(batches)
}

test_that("slice_sampler samples a Beta(2, 5) density and never leaves its bounds", {
  h <- load_harness("numeric.cpp")
  set.seed(51)
  run <- h$slice_chain("beta25", 0.5, 20000, 0.1, 0, 1, 100)
  expect_identical(run$outside, 0L)
  # Lag-1 autocorrelation is about 0.1; every 5th state is close to independent.
  # Fixed seed; the KS check fails by chance with probability 1e-3.
  kept <- run$draws[seq(5, 20000, by = 5)]
  expect_gt(ks.test(kept, pbeta, 2, 5)$p.value, 1e-3)
  expect_lt(abs(mean(run$draws) - 2 / 7), 4.5 * batch_se(run$draws))

  # A flat density on (0, 1): stepping out stops at the bounds.
  run <- h$slice_chain("uniform", 0.5, 2000, 0.1, 0, 1, 100)
  expect_identical(run$outside, 0L)
  expect_true(all(run$draws >= 0 & run$draws < 1))
  # Unbounded stepping out with a narrow initial width still covers N(0, 1).
  run <- h$slice_chain("normal", 0, 20000, 0.2, -Inf, Inf, 50)
  expect_lt(abs(mean(run$draws)), 4.5 * batch_se(run$draws))
  expect_lt(abs(mean(run$draws^2) - 1), 4.5 * batch_se(run$draws^2))
})

test_that("slice_sampler keeps its state when it cannot move", {
  h <- load_harness("numeric.cpp")
  set.seed(52)
  seed <- .Random.seed
  # The density is NaN everywhere: no random number is drawn.
  expect_identical(h$slice_chain("undefined", 0.3, 3, 0.1, 0, 1, 10)$draws, rep(0.3, 3))
  expect_identical(.Random.seed, seed)
  # Without steps the level and window are drawn but the state stays.
  expect_identical(h$slice_chain("beta25", 0.3, 3, 0.1, 0, 1, 0)$draws, rep(0.3, 3))
})

test_that("log_sum_exp is stable at extreme arguments", {
  h <- load_harness("numeric.cpp")
  expect_identical(h$log_sum_exp(c(-Inf, -Inf)), -Inf)
  expect_equal(h$log_sum_exp(c(1000, 1000)), 1000 + log(2), tolerance = 1e-15)
  expect_equal(h$log_sum_exp(c(-1000, -1001, -Inf)), -1000 + log1p(exp(-1)), tolerance = 1e-15)
  expect_identical(h$log_sum_exp(c(1, Inf)), Inf)
  expect_error(h$log_sum_exp(numeric(0)), "Mat::max(): object has no elements", fixed = TRUE)
})

test_that("sample_class inverts one uniform per draw", {
  h <- load_harness("numeric.cpp")
  # Index = number of cumulative probabilities at or below U, capped at the last.
  expected <- function(u, p) pmin(findInterval(u, cumsum(p)), length(p) - 1L)
  for (p in list(c(0.2, 0.3, 0.5), c(0.3, 0.3, 0.3), c(0, 1, 0), 1)) {
    set.seed(53); got <- h$sample_class_p(500, p)
    set.seed(53); expect_identical(got, expected(runif(500), p))
  }
  set.seed(53); got <- h$sample_class_n(500, 7)
  set.seed(53); expect_identical(got, as.integer(floor(7 * runif(500))))
  expect_identical(h$sample_class_n(20, 1), rep(0L, 20))
  expect_identical(h$sample_class_p(2, numeric(0)), c(-1L, -1L))
})

test_that("sample_class_col draws rows of a sparse column by their entries", {
  h <- load_harness("numeric.cpp")
  # Column 1 holds rows 0, 2, 5 with 0.5, 0.25, 0.25; column 2 holds row 1.
  draw <- function(n, col) {
    h$sample_class_col(n, rbind(c(0, 2, 5, 1), c(1, 1, 1, 2)), c(0.5, 0.25, 0.25, 1), 6L, 3L, col)
  }
  set.seed(54); got <- draw(500, 1L)
  set.seed(54); u <- runif(500)
  expect_identical(got, c(0L, 2L, 5L)[findInterval(u, c(0.5, 0.75)) + 1L])
  expect_identical(draw(3, 0L), c(0L, 0L, 0L))
  expect_identical(draw(3, 2L), c(1L, 1L, 1L))
})

test_that("rlgam matches the log-gamma mean and variance, also for tiny shapes", {
  h <- load_harness("numeric.cpp")
  n <- 20000
  set.seed(55)
  for (a in c(0.001, 0.05, 0.5, 3)) {
    x <- h$rlgam(n, a)
    expect_true(all(is.finite(x)), label = a)
    # log G has mean digamma(a), variance trigamma(a) and fourth cumulant
    # psigamma(a, 3); 4.5 standard errors for the mean and the variance.
    se_var <- sqrt((psigamma(a, 3) + 2 * trigamma(a)^2) / n)
    expect_lt(abs(mean(x) - digamma(a)), 4.5 * sqrt(trigamma(a) / n), label = a)
    expect_lt(abs(var(x) - trigamma(a)), 4.5 * se_var, label = a)
  }
  # log(rgamma(0.001)) underflows to -Inf about half the time; rlgam does not.
  set.seed(56)
  expect_gt(mean(h$rlgam(2000, 0.001) < -745), 0.3)
  # Gamma(0) is a point mass at 0; an invalid shape gives NaN rather than a
  # number (or a rejection loop that never accepts, for NaN)
  expect_identical(h$rlgam(2, 0), c(-Inf, -Inf))
  expect_identical(h$rlgam(1, -1), NaN)
  expect_identical(h$rlgam(1, NaN), NaN)
})

test_that("half_cauchy_update_precision_mh targets the half-Cauchy posterior", {
  h <- load_harness("numeric.cpp")
  posterior_mean <- function(x, scale) {
    ss <- sum(x^2); n <- length(x)
    log_post <- function(tau) {
      n / 2 * log(tau) - tau * ss / 2 + dcauchy(tau^-0.5, 0, scale, log = TRUE) - 1.5 * log(tau)
    }
    mode <- optimize(log_post, c(1e-6, 100), maximum = TRUE)$maximum
    dens <- function(tau) exp(log_post(tau) - log_post(mode))
    integrate(function(t) t * dens(t), 0, Inf)$value / integrate(dens, 0, Inf)$value
  }
  set.seed(57)
  # Short data take the plain loop, long data the BLAS dot product.
  for (x in list(rnorm(6, sd = 2), rnorm(40, sd = 0.7))) {
    chain <- h$half_cauchy_chain(20000, x, 1, 1.5)
    expect_lt(abs(mean(chain) - posterior_mean(x, 1.5)), 4.5 * batch_se(chain),
              label = length(x))
  }
  # One update from a start far from the data is already an exact draw:
  # 2,000 independent single steps pass a KS test against the posterior of
  # tau, with the noise well below the prior scale (n = 20,000, sd 0.13) and
  # well above it (n = 3, sd 5), one envelope each, and a single value.
  posterior_cdf <- function(ss, n, scale) {
    # Density of log(tau), integrated over 30 widths around its mode.
    log_post <- function(u) {
      n / 2 * u - exp(u) * ss / 2 + dcauchy(exp(-u / 2), 0, scale, log = TRUE) - 0.5 * u
    }
    mode <- optimize(log_post, c(-30, 30), maximum = TRUE)$maximum
    lo <- mode - 30 * sqrt(2 / n)
    dens <- function(u) exp(log_post(u) - log_post(mode))
    z <- integrate(dens, lo, mode + 30 * sqrt(2 / n))$value
    function(q) vapply(log(q), function(u) integrate(dens, lo, max(u, lo))$value / z, 1)
  }
  for (case in list(c(n = 20000, ss = 20000 * 0.13^2, scale = 1),
                    c(n = 3, ss = 3 * 25, scale = 0.1),
                    c(n = 1, ss = 0.3, scale = 1))) {
    draws <- replicate(2000, h$half_cauchy_ss(case[["ss"]], case[["n"]], 1e-4, case[["scale"]]))
    cdf <- posterior_cdf(case[["ss"]], case[["n"]], case[["scale"]])
    expect_gt(ks.test(draws, cdf)$p.value, 1e-3, label = case[["n"]])
  }

  seed <- .Random.seed
  expect_identical(h$half_cauchy_ss(0, 5, 2.5, 1), 2.5)
  expect_identical(h$half_cauchy_ss(NaN, 5, 2.5, 1), 2.5)
  expect_identical(h$half_cauchy_ss(1, 0, 2.5, 1), 2.5)
  expect_identical(.Random.seed, seed)
})

test_that("scalar helpers are accurate and finite at extreme arguments", {
  h <- load_harness("numeric.cpp")
  f <- function(fn, x) h$elementwise(fn, x)
  # trigamma_inverse inverts trigamma across both asymptotic branches.
  x <- trigamma(c(1e-4, 0.01, 0.5, 2.5, 100, 1e4, 1e8))
  expect_equal(trigamma(f("trigamma_inverse", x)), x, tolerance = 1e-7)
  expect_equal(f("trigamma_inverse", trigamma(2.5)), 2.5, tolerance = 1e-8)

  expect_identical(f("expit", c(-800, 0, 800)), c(0, 0.5, 1))
  expect_equal(f("expit", c(-40, 3)), c(exp(-40), 1 / (1 + exp(-3))), tolerance = 1e-15)
  expect_equal(f("log_expit", c(-800, 40, 0)), c(-800, -exp(-40), -log(2)), tolerance = 1e-15)
  expect_identical(f("log_expit", 800), 0)

  # log(1 - e^-x): ~ log(x) for tiny x and ~ -e^-x for large x.
  expect_equal(f("log1mexp", c(log(2), 1e-20, 50, 0.1, 3)),
               c(log(0.5), log(1e-20), -exp(-50), log(0.09516258196404048),
                 log(1 - exp(-3))), tolerance = 1e-14)
  expect_identical(f("log1mexp", c(0, -1, NaN)), rep(-Inf, 3))
})
