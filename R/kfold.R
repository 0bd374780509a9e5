# K-fold cross-validation by refitting.

#' K-fold cross-validation
#'
#' Refits the model `K` times, each time without one fold of the data, and
#' evaluates the log predictive density of the left-out observations, as
#' [loo::kfold()] defines it. The result compares with other fits' `kfold()`
#' or `loo()` results through [loo::loo_compare()]. Observations in groups
#' that a training fold lacks get random intercepts drawn from the fitted
#' distribution.
#'
#' Each refit evaluates the fit's call again with the training rows in
#' place of the data, like [stats::update()], so the call's other arguments
#' must still be found where the fit was made; weights and offsets should be
#' columns of the data.
#'
#' @param x A fitted [sylvanix()] model.
#' @param K Number of folds.
#' @param folds Optional fold of every observation (integers 1 to `K`); by
#'   default a random balanced split ([loo::kfold_split_random()]).
#' @param data The data of the fit (by default found by evaluating the
#'   call's `data`, or `x` and `y` for [sylvanix_xy()] fits).
#' @param save_fits Keep the refitted models in the result.
#' @param ... Not used.
#' @return An object of classes `"kfold"` and `"loo"` with `estimates`
#'   (`elpd_kfold`, `p_kfold`, `kfoldic`) and `pointwise` values.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' kfold(fit, K = 2)
#' }
#' @exportS3Method loo::kfold sylvanix
kfold.sylvanix <- function(x, K = 10, folds = NULL, data = NULL, save_fits = FALSE, ...) {
  refuse_dots(...)
  check_flag(save_fits, "save_fits")
  env <- parent.frame()
  data <- data %||% fit_data(x, env)
  n <- nrow(data)
  if (n != nobs.sylvanix(x)) {
    abort("The data have ", n, " rows but the fit has ", nobs.sylvanix(x),
          " observations; give the data of the fit as `data`.")
  }
  if (is.null(folds)) {
    K <- check_whole(K, "K", 2)
    if (K > n) abort("`K` must not exceed the number of observations (", n, ").")
    folds <- loo::kfold_split_random(K, n)
  } else {
    if (!is.numeric(folds) || length(folds) != n || anyNA(folds) || any(folds != round(folds))) {
      abort("`folds` must give a whole-number fold for each of the ", n, " observations.")
    }
    K <- length(unique(folds))
  }
  elpd <- numeric(n)
  fits <- vector("list", K)
  for (k in seq_along(unique(folds))) {
    out <- folds == sort(unique(folds))[k]
    fit_k <- refit(x, data[!out, , drop = FALSE], env)
    ll <- log_lik.sylvanix(fit_k, newdata = data[out, , drop = FALSE], allow_new_levels = TRUE)
    elpd[out] <- apply(ll, 2, log_mean_exp)
    if (save_fits) fits[[k]] <- fit_k
  }
  full <- colMeans(log_lik.sylvanix(x))
  pointwise <- cbind(elpd_kfold = elpd, p_kfold = full - elpd, kfoldic = -2 * elpd)
  est <- colSums(pointwise)
  se <- sqrt(n * apply(pointwise, 2, stats::var))
  out <- list(estimates = cbind(Estimate = est, SE = se), pointwise = pointwise)
  if (save_fits) out$fits <- fits
  structure(out, class = c("kfold", "loo"), K = K,
            dims = c(sum(draws_per_chain(x)), n))
}

log_mean_exp <- function(v) {
  m <- max(v)
  m + log(mean(exp(v - m)))
}

# The data a fit was made from, found as its call names it.
fit_data <- function(object, env) {
  cl <- object$call
  found <- tryCatch({
    if (!is.null(object$xy)) xy_frame(eval(cl$x, env), eval(cl$y, env), object$xy)
    else eval(cl$data, env)
  }, error = function(e) NULL)
  if (is.null(found)) {
    abort("Cannot find the data of the fit from its call; give them as `data`.")
  }
  as.data.frame(found)
}

# The fit's call evaluated again on other rows of the data, quietly and
# keeping its trees (held-out rows are predicted from them).
refit <- function(object, data, env) {
  args <- as.list(object$call)[-1]
  if (!is.null(object$xy)) {
    args$x <- args$y <- args$x_test <- NULL
    args$formula <- object$formula[[1]]
  }
  args$data <- data
  args$refresh <- 0
  args$keep_trees <- TRUE
  args$keep_fitted <- FALSE
  args$test <- NULL
  eval(as.call(c(quote(sylvanix::sylvanix), args)), env)
}
