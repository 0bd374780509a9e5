# Random variates, the smoothed distribution function and multinomial-probit
# class probabilities. Arguments are checked here so that users get R errors
# naming their own arguments; the native routines trust what they receive.

variate_count_arg <- function(n, arg = "n") {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || n != floor(n) ||
      n > .Machine$integer.max) {
    stop(sprintf("`%s` must be a single non-negative whole number.", arg), call. = FALSE)
  }
  as.integer(n)
}

variate_number_arg <- function(x, arg, finite = TRUE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && (!finite || is.finite(x))
  if (!ok) {
    what <- if (finite) "a single finite number" else "a single number (possibly infinite)"
    stop(sprintf("`%s` must be %s.", arg, what), call. = FALSE)
  }
  as.double(x)
}

variate_sample_arg <- function(x, arg, allow_empty) {
  if (!is.numeric(x) || anyNA(x) || (!allow_empty && length(x) == 0L)) {
    need <- if (allow_empty) "a numeric vector" else "a non-empty numeric vector"
    stop(sprintf("`%s` must be %s without missing values.", arg, need), call. = FALSE)
  }
  as.double(x)
}

#' Draw Polya-Gamma variates
#'
#' Draws from the Polya-Gamma distribution PG(h, z), the latent weights of
#' logistic-type data augmentation. Integer shapes up to 20 are drawn
#' exactly (as sums of PG(1, z) draws); other shapes use a truncated
#' gamma-series approximation.
#'
#' @param n Number of draws, a non-negative whole number.
#' @param h Shape, a finite positive number.
#' @param z Tilting parameter, a finite number; only its absolute value
#'   matters.
#' @return A numeric vector of `n` independent draws.
#' @examples
#' x <- rpg(1000, h = 1, z = 2)
#' c(mean(x), tanh(1) / 4)
#' @export
rpg <- function(n, h, z) {
  n <- variate_count_arg(n)
  h <- variate_number_arg(h, "h")
  if (h <= 0) stop("`h` must be positive.", call. = FALSE)
  z <- variate_number_arg(z, "z")
  .Call(`_sylvanix_sylvanix_rpg`, n, h, z)
}

#' Draw truncated standard normal variates
#'
#' Draws from the standard normal distribution restricted to the interval
#' (a, b) by inversion on the log scale, which stays accurate far in either
#' tail (for example on (40, 41)).
#'
#' @param n Number of draws, a non-negative whole number.
#' @param a Lower bound, a number or `-Inf`.
#' @param b Upper bound, a number or `Inf`, greater than `a`.
#' @return A numeric vector of `n` independent draws in the interval.
#' @examples
#' rtruncnorm(5, a = 2, b = Inf)
#' rtruncnorm(5, a = 40, b = 41)
#' @export
rtruncnorm <- function(n, a, b) {
  n <- variate_count_arg(n)
  a <- variate_number_arg(a, "a", finite = FALSE)
  b <- variate_number_arg(b, "b", finite = FALSE)
  if (!(a < b)) stop("`a` must be less than `b`.", call. = FALSE)
  .Call(`_sylvanix_sylvanix_rtruncnorm`, n, a, b)
}

#' Kernel-smoothed empirical distribution function
#'
#' Evaluates the kernel-smoothed empirical distribution function of the sample
#' `x` at every point of `grid`, with two sums of squares of the
#' per-observation kernel terms \eqn{K_i(t)}, the integrated kernel at
#' \eqn{(t - x_i)/h}.
#'
#' @param x Sample, a non-empty numeric vector without missing values.
#' @param grid Evaluation points, a numeric vector without missing values
#'   (any order).
#' @param h Bandwidth, a finite positive number.
#' @param kernel `"gaussian"` (terms within 5h of t) or `"epanechnikov"`
#'   (terms within h).
#' @return A matrix with one row per element of `grid`, in the order given,
#'   and columns `cdf` (the mean of the \eqn{K_i(t)}), `sum_sq` (the sum of
#'   \eqn{K_i(t)^2}) and `sum_sq_dev` (the sum of
#'   \eqn{(K_i(t) - 1\{x_i \le t\})^2}{(K_i(t) - 1(x_i <= t))^2}).
#' @examples
#' x <- rnorm(200)
#' grid <- seq(-2, 2, by = 0.5)
#' cbind(grid, smooth_cdf(x, grid, h = 0.3)[, "cdf"], pnorm(grid))
#' @export
smooth_cdf <- function(x, grid, h, kernel = c("gaussian", "epanechnikov")) {
  x <- variate_sample_arg(x, "x", allow_empty = FALSE)
  grid <- variate_sample_arg(grid, "grid", allow_empty = TRUE)
  h <- variate_number_arg(h, "h")
  if (h <= 0) stop("`h` must be positive.", call. = FALSE)
  kernel <- match.arg(kernel)
  # The native pass walks both inputs forward only, so it needs them sorted.
  o <- order(grid)
  sorted <- .Call(`_sylvanix_sylvanix_smooth_cdf`, sort(x), grid[o], h,
                  as.integer(kernel == "gaussian"))
  out <- matrix(0, length(grid), 3L,
                dimnames = list(NULL, c("cdf", "sum_sq", "sum_sq_dev")))
  out[o, ] <- sorted
  out
}

# Class probabilities of a multinomial-probit fit by Monte Carlo. eta_draws:
# list of J matrices (draws x observations) of latent utility means; sigma:
# draws x J(J+1)/2 lower triangles of the error covariance, row by row.
# Returns a draws x observations x (J + 1) array; category 1 (the first
# slice) is the base category.
mnp_probs <- function(eta_draws, sigma, num_sims = 1000L) {
  if (!is.list(eta_draws) || length(eta_draws) == 0L ||
      !all(vapply(eta_draws, function(m) is.matrix(m) && is.numeric(m), logical(1)))) {
    stop("`eta_draws` must be a non-empty list of numeric matrices.", call. = FALSE)
  }
  dims <- vapply(eta_draws, dim, integer(2))
  if (any(dims != dims[, 1L])) {
    stop("Every matrix of `eta_draws` must have the same dimensions.", call. = FALSE)
  }
  J <- length(eta_draws)
  if (!is.matrix(sigma) || !is.numeric(sigma) || nrow(sigma) != dims[1L, 1L] ||
      ncol(sigma) != J * (J + 1L) / 2L) {
    stop(sprintf("`sigma` must be a numeric matrix with %d rows and %d columns.",
                 dims[1L, 1L], J * (J + 1L) / 2L), call. = FALSE)
  }
  num_sims <- variate_count_arg(num_sims, "num_sims")
  if (num_sims < 1L) stop("`num_sims` must be at least 1.", call. = FALSE)
  .Call(`_sylvanix_sylvanix_mnp_probs`, eta_draws, sigma, num_sims)
}
