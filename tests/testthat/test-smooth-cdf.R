native_smooth_cdf <- function(x, grid, h, gaussian) {
  .Call("_sylvanix_sylvanix_smooth_cdf", x, grid, h, as.integer(gaussian), PACKAGE = "sylvanix")
}

test_that("smooth_cdf gives the exact rows of a one-point sample", {
  expect_equal(native_smooth_cdf(0, c(-1, 0, 1), 1, FALSE),
               rbind(c(0, 0, 0), c(0.5, 0.25, 0.25), c(1, 1, 0)), tolerance = 1e-15)
  # At t = 5 the point is still inside the 5h window; just beyond it the term is exactly 1.
  p5 <- pnorm(5)
  expect_equal(native_smooth_cdf(0, c(0, 5), 1, TRUE),
               rbind(c(0.5, 0.25, 0.25), c(p5, p5^2, (1 - p5)^2)), tolerance = 1e-15)
  expect_identical(native_smooth_cdf(0, 5.1, 1, TRUE), matrix(c(1, 1, 0), 1))
  expect_identical(native_smooth_cdf(0, numeric(0), 1, TRUE), matrix(0, 0, 3))
})

test_that("smooth_cdf matches the direct sums for unsorted input, both kernels", {
  direct <- function(x, t, h, kernel) {
    v <- (t - x) / h
    k <- if (kernel == "gaussian") {
      ifelse(abs(v) <= 5, pnorm(v), as.numeric(v > 0))
    } else {
      ifelse(abs(v) <= 1, 0.75 * (v - v^3 / 3) + 0.5, as.numeric(v > 0))
    }
    c(mean(k), sum(k^2), sum((k - (x <= t))^2))
  }
  set.seed(31)
  x <- c(rnorm(60), 0.25, 0.25)            # a tie, on a grid point
  grid <- c(1.7, -2, 0.25, 0.1, 3, -0.4, 0.1, 9)
  for (kernel in c("gaussian", "epanechnikov")) {
    got <- smooth_cdf(x, grid, 0.4, kernel)
    want <- t(vapply(grid, function(t) direct(x, t, 0.4, kernel), numeric(3)))
    expect_equal(unname(got), want, tolerance = 1e-13, label = kernel)
    expect_identical(colnames(got), c("cdf", "sum_sq", "sum_sq_dev"))
  }
})

test_that("smooth_cdf reports an empty sample before a bad bandwidth", {
  for (h in c(0, -1, Inf, NaN)) {
    expect_error(native_smooth_cdf(1, 0, h, TRUE), "`h` must be a finite positive bandwidth.",
                 fixed = TRUE)
  }
  expect_error(native_smooth_cdf(numeric(0), 0, -1, TRUE), "`x` must have at least one value.",
               fixed = TRUE)
  expect_error(smooth_cdf(numeric(0), 0, 1), "`x` must be a non-empty numeric vector",
               fixed = TRUE)
  expect_error(smooth_cdf(c(1, NA), 0, 1), "`x`")
  expect_error(smooth_cdf(1, 0, 0), "`h` must be positive.", fixed = TRUE)
  expect_error(smooth_cdf(1, 0, 1, "box"), "should be one of")
})
