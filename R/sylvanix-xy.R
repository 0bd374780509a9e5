# The predictor-matrix interface of dbarts and BART users: x, y and x_test
# become a data frame, the formula `y ~ .` and test data for sylvanix().

#' Fit from a predictor matrix and a response vector
#'
#' The interface of `dbarts::bart()` and `BART::wbart()`: a matrix or data
#' frame of predictors `x`, a response `y` and optional test predictors
#' `x_test`. Columns keep their names (unnamed columns become `x1`, `x2`,
#' ...); the response is named `y` in the model (or `y_` when `x` has a
#' column `y`). [sylvanix()] itself forwards to this function when its first
#' argument is a matrix or data frame, or when called with `x` and `y`.
#'
#' Predictions at `x_test` are made during the fit and used by [predict()],
#' [fitted()] and the `posterior_*()` methods when they are given `x_test`
#' again as `newdata` (a matrix with the columns of `x` is accepted there),
#' also with `keep_trees = FALSE`, as in dbarts.
#'
#' @param x A numeric matrix or a data frame of predictors.
#' @param y The response: a vector or factor with one value per row of `x`
#'   (or a two-column matrix of successes and failures for binomial data).
#' @param x_test Optional predictors at which to predict during the fit,
#'   with the columns of `x`.
#' @param ... Further arguments of [sylvanix()]: `family`, `num_trees`,
#'   `chains`, `keep_trees`, `control`, ...
#' @return A [sylvanix()] fit.
#' @examples
#' \donttest{
#' x <- as.matrix(mtcars[, c("wt", "hp", "qsec")])
#' fit <- sylvanix_xy(x[-(1:5), ], mtcars$mpg[-(1:5)], x_test = x[1:5, ],
#'                    num_trees = 20, chains = 2, warmup = 100, draws = 100,
#'                    keep_trees = FALSE, seed = 1)
#' fitted(fit, newdata = x[1:5, ])
#' }
#' @export
sylvanix_xy <- function(x, y, x_test = NULL, ...) {
  call <- match.call()
  dots <- list(...)
  taken <- intersect(names(dots), c("formula", "data", "test"))
  if (length(taken)) {
    abort("sylvanix_xy() builds ", paste0("`", taken, "`", collapse = ", "),
          " from `x`, `y` and `x_test`; give them to sylvanix() instead.")
  }
  if (missing(x) || missing(y)) abort("sylvanix_xy() needs predictors `x` and a response `y`.")
  xy <- xy_layout(x)
  data <- xy_frame(x, y, xy)
  formula <- stats::as.formula(paste(xy$response, "~ ."), env = globalenv())
  test <- if (!is.null(x_test)) xy_predictors(x_test, xy)
  fit <- sylvanix(formula, data, test = test, ...)
  fit$call <- call
  fit$xy <- xy
  fit
}

# Column names used in the model, and the response's name.
xy_layout <- function(x) {
  if (!is.matrix(x) && !is.data.frame(x)) {
    abort("`x` must be a matrix or a data frame of predictors.")
  }
  if (!ncol(x)) abort("`x` has no columns.")
  given <- colnames(x)
  columns <- if (is.null(given)) paste0("x", seq_len(ncol(x))) else given
  if (anyNA(columns) || any(!nzchar(columns)) || anyDuplicated(columns)) {
    abort("The columns of `x` need distinct, non-empty names (or none at all).")
  }
  list(columns = columns, response = if ("y" %in% columns) "y_" else "y")
}

xy_predictors <- function(x, xy) {
  if (!is.matrix(x) && !is.data.frame(x)) {
    abort("Predictors must be a matrix or a data frame with the columns of `x`.")
  }
  if (ncol(x) != length(xy$columns)) {
    abort("The predictors have ", ncol(x), " columns but the fit's `x` had ",
          length(xy$columns), ".")
  }
  if (!is.null(colnames(x)) && !all(colnames(x) == xy$columns)) {
    abort("The predictors' columns must be those of the fit's `x`: ",
          paste0("`", utils::head(xy$columns, 5), "`", collapse = ", "),
          if (length(xy$columns) > 5) ", ..." else "", ".")
  }
  out <- as.data.frame(x, stringsAsFactors = FALSE)
  names(out) <- xy$columns
  out
}

xy_frame <- function(x, y, xy) {
  data <- xy_predictors(x, xy)
  if (NROW(y) != nrow(data)) {
    abort("`y` has ", NROW(y), " values but `x` has ", nrow(data), " rows.")
  }
  data[[xy$response]] <- y
  data
}

# sylvanix(X, y, ...) and sylvanix(x = X, y = y, ...) are matrix calls.
is_xy_call <- function(call, first) {
  args <- names(call)[-1]
  is.matrix(first) || is.data.frame(first) ||
    (is.null(first) && all(c("x", "y") %in% args))
}

xy_call <- function(call) {
  nms <- names(call)
  nms[nms == "formula"] <- "x"
  nms[nms == "data"] <- "y"
  if ("test" %in% nms) abort("Give the test predictors of a matrix call as `x_test`.")
  names(call) <- nms
  call[[1]] <- quote(sylvanix::sylvanix_xy)
  call
}
