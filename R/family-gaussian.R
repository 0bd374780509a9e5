# Gaussian responses: stats::gaussian() (mean, common standard deviation
# sigma) and gaussian_ls() (mean and log standard deviation, each with its
# own forest).

#' @rdname sylvanix_families
#' @details
#' * `gaussian_ls()`: two predictors, the mean (`mu`) and the log standard
#'   deviation (`sigma`).
#' @export
gaussian_ls <- function() {
  new_family("gaussian_ls", "gaussian_ls", "identity", predictors = c("mu", "sigma"))
}

gaussian_response <- function(fam, y, w) {
  list(y = numeric_response(fam, y), w = w, info = list())
}

# A quarter of the range: the sum of trees then covers the data with its
# prior's two standard deviations.
gaussian_mean_scale <- function(y, w) {
  if (length(y) > 1L && diff(range(y)) > 0) diff(range(y)) / 4 else wsd(y, w)
}

# Scale of the half-Cauchy prior on sigma (and sigma's start) unless the
# user sets `sigma_prior` in sylvanix_control(). Weights are precision
# weights, as in lm(): observation i has standard deviation sigma / sqrt(w_i).
# The default is the standard deviation of an observation of weight 1, so it
# scales with the weights as sigma does, and the fit of the mean does not
# depend on their scale.
sigma_prior_default <- function(y, w) {
  m <- wmean(y, w)
  s <- sqrt(sum(w * (y - m)^2) / sum(w > 0))
  # no spread in the data: an observation of average weight gets sd 1
  if (!is.finite(s) || s <= 0) sqrt(mean(w[w > 0])) else s
}

# A quick estimate of sigma: the residual standard deviation of a weighted
# linear fit on the split variables (numeric columns as the trees see them,
# missing values at the middle, factors as indicators), as classical BART
# calibrates its prior; the standard deviation of y when there are too few
# rows for the fit.
linear_sigma <- function(y, w, design) {
  fallback <- sigma_prior_default(y, w)
  if (is.null(design)) return(fallback)
  X <- design$X
  X[is.na(X)] <- 0.5
  cols <- list(rep(1, length(y)), X)
  for (j in seq_len(ncol(design$Xcat))) {
    code <- design$Xcat[, j]
    code[code < 0L] <- -1L
    cols[[length(cols) + 1L]] <- stats::model.matrix(~ factor(code))[, -1L, drop = FALSE]
  }
  M <- do.call(cbind, cols)
  keep <- w > 0
  dof <- sum(keep) - ncol(M)
  if (dof < 5L) return(fallback)
  fit <- stats::lm.wfit(M[keep, , drop = FALSE], y[keep], w[keep])
  dof <- sum(keep) - fit$rank
  s <- sqrt(sum(w[keep] * fit$residuals^2) / dof)
  if (is.finite(s) && s > 0) s else fallback
}

# sigma^2 ~ df lambda / chisq_df with P(sigma < estimate) = quant.
sigma_lambda <- function(estimate, df, quant) estimate^2 * stats::qchisq(1 - quant, df) / df

# The prior of sigma and its start: the scaled inverse chi-square calibrated
# at the linear estimate, or, when the user gives `sigma_prior`, a
# half-Cauchy with that scale. The chain starts at the linear estimate.
gaussian_sigma_spec <- function(fam, y, w, design) {
  estimate <- linear_sigma(y, w, design)
  o <- fam$options
  if (!is.null(o$sigma_prior)) {
    return(list(sigma_hat = o$sigma_prior, sigma_start = estimate))
  }
  df <- o$sigma_df %||% 3
  list(sigma_hat = estimate, sigma_start = estimate, sigma_df = df,
       sigma_lambda = sigma_lambda(estimate, df, o$sigma_quant %||% 0.9))
}

register_family(
  "gaussian",
  stats = "gaussian",
  from_stats = function(family) stats_family_with_r_link(family, "gaussian"),
  response = gaussian_response,
  setup = function(fam, y, w, info) {
    list(spec = gaussian_sigma_spec(fam, y, w, info$design),
         offset = wmean(y, w),
         scale = gaussian_mean_scale(y, w))
  },
  mean = function(fam, eta, aux, info) eta[[1]],
  weights = "precision",
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    draws <- e + stats::rnorm(length(e)) * aux_column(aux, "sigma") / sqrt(weight_matrix(w, e))
    matrix(draws, nrow(e), ncol(e))
  }
)

register_family(
  "gaussian_ls",
  response = gaussian_response,
  setup = function(fam, y, w, info) {
    list(spec = list(), offset = c(wmean(y, w), log(wsd(y, w))),
         scale = c(gaussian_mean_scale(y, w), 0.5))
  },
  mean = function(fam, eta, aux, info) eta[[1]],
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    matrix(e + stats::rnorm(length(e)) * exp(eta[[2]]), nrow(e), ncol(e))
  }
)
