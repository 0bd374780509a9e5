native_mnp <- function(eta_draws, sigma, num_sims) {
  .Call("_sylvanix_sylvanix_mnp_probs", eta_draws, sigma, as.integer(num_sims),
        PACKAGE = "sylvanix")
}

test_that("with one utility the probabilities estimate the normal CDF", {
  eta <- matrix(c(-1.5, 0, 0.4, 2), 2)
  M <- 20000
  set.seed(41)
  p <- mnp_probs(list(eta), matrix(1, 2, 1), M)
  expect_identical(dim(p), c(2L, 2L, 2L))
  expect_equal(p[, , 1], 1 - p[, , 2], tolerance = 1e-15)
  # 4.5 binomial standard errors per cell.
  expect_true(all(abs(p[, , 2] - pnorm(eta)) < 4.5 * sqrt(pnorm(eta) * pnorm(-eta) / M)))
})

test_that("the covariance is read as a lower triangle row by row", {
  # Var(u1) = 1, Cov = 0.5, Var(u2) = 4: correlation 1/4, so with zero means the
  # base category wins with probability 1/4 + asin(1/4) / (2 pi). Read in the
  # wrong order the matrix would not be positive definite.
  M <- 200000
  set.seed(42)
  p <- native_mnp(list(matrix(0), matrix(0)), matrix(c(1, 0.5, 4), 1), M)
  want <- 1 / 4 + asin(1 / 4) / (2 * pi)
  expect_lt(abs(p[1, 1, 1] - want), 4.5 * sqrt(want * (1 - want) / M))
})

test_that("slices sum to 1 and a non-positive-definite covariance uses independent errors", {
  eta <- list(matrix(c(0.3, -0.2, 1, 0), 2), matrix(c(-0.5, 0.8, 0, 0), 2))
  sigma <- rbind(c(1, 2, 1), c(2, 0.3, 1))
  set.seed(43)
  p <- native_mnp(eta, sigma, 500)
  expect_equal(apply(p, 1:2, sum), matrix(1, 2, 2), tolerance = 1e-14)
  set.seed(43)
  q <- native_mnp(eta, rbind(c(1, 0, 1), c(2, 0.3, 1)), 500)
  expect_identical(p[1, , ], q[1, , ])
})

test_that("mnp_probs draws D * n * M * J normals from R's stream", {
  eta <- list(matrix(0.1, 2, 3), matrix(0.2, 2, 3))
  set.seed(44)
  a <- native_mnp(eta, matrix(c(1, 0, 1), 2, 3, byrow = TRUE), 7)
  after <- runif(1)
  set.seed(44)
  invisible(rnorm(2 * 3 * 7 * 2))
  expect_identical(runif(1), after)
  set.seed(44)
  expect_identical(native_mnp(eta, matrix(c(1, 0, 1), 2, 3, byrow = TRUE), 7), a)
})

test_that("mnp_probs rejects malformed input", {
  expect_error(native_mnp(list(), matrix(1), 10), "`eta_draws` must have at least one matrix.",
               fixed = TRUE)
  expect_error(native_mnp(list(matrix(0, 2, 2)), matrix(1, 1, 1), 10),
               "`sigma` must have one row per draw and one column per lower-triangle entry.",
               fixed = TRUE)
  expect_error(native_mnp(list(matrix(0, 2, 2), matrix(0, 1, 2)), matrix(1, 2, 3), 10),
               "index out of bounds")
  expect_error(native_mnp(list(1:3), matrix(1, 1, 1), 10), "Not a matrix.", fixed = TRUE)
  expect_error(mnp_probs(list(matrix(0, 2, 2), matrix(0, 1, 2)), matrix(1, 2, 3)),
               "same dimensions")
  expect_error(mnp_probs(list(matrix(0, 2, 2)), matrix(1, 2, 3)), "`sigma`")
  expect_error(mnp_probs(list(matrix(0, 2, 2)), matrix(1, 2, 1), 0), "`num_sims`")
})

test_that("a draw row of very many simulations stops at an interrupt", {
  # 2^31 - 1 simulations of one observation would take minutes
  run <- with_time_limit(native_mnp(list(matrix(0)), matrix(1), .Machine$integer.max))
  expect_identical(run$outcome, "interrupted")
  expect_lt(run$seconds, 10)
})
