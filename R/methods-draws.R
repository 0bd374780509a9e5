# The kept draws of the model's scalar quantities in base R's shapes.

#' Posterior draws as matrices, arrays and data frames
#'
#' The draws that [summary.sylvanix()] summarises, and the values of the
#' random intercepts: the family's auxiliary parameters (such as `sigma`),
#' the leaf standard deviation of every forest (`leaf_sd`), the standard
#' deviations (`sd_<group>`) and values (`r_<group>[level]`) of random
#' intercepts, and the log-likelihood (`loglik`). Chains follow each other
#' in the rows. A tree ensemble has no coefficients to list here; see
#' [partial_dependence()] for the shape of the fitted function.
#'
#' `ndraws()` and `nsamples()` count the kept draws over all chains;
#' `posterior_interval()` gives central intervals of the quantities.
#'
#' @param x,object A fitted [sylvanix()] model.
#' @param variable Optional names of the quantities to return.
#' @param row.names,optional Not used (part of the generic).
#' @param prob Probability mass of the central interval.
#' @param ... Not used.
#' @return `as.matrix()`: draws x quantities; `as.array()`: iterations x
#'   chains x quantities; `as.data.frame()`: a data frame of the draws.
#'   `posterior_interval()`: quantities x 2 lower and upper ends.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' head(as.data.frame(fit))
#' ndraws(fit)
#' posterior_interval(fit, prob = 0.9)
#' }
#' @name sylvanix-draws-base
NULL

select_variables <- function(m, variable) {
  if (is.null(variable)) return(m)
  if (!is.character(variable) || anyNA(variable)) abort("`variable` must be names of quantities.")
  unknown <- setdiff(variable, colnames(m))
  if (length(unknown)) {
    abort("Unknown quantity: ", paste0("`", unknown, "`", collapse = ", "), "; the fit has ",
          paste0("`", utils::head(colnames(m), 8), "`", collapse = ", "),
          if (ncol(m) > 8) ", ..." else "", ".")
  }
  m[, variable, drop = FALSE]
}

#' @rdname sylvanix-draws-base
#' @export
as.matrix.sylvanix <- function(x, variable = NULL, ...) {
  refuse_dots(...)
  select_variables(stack_rows(parameter_draws(x)), variable)
}

#' @rdname sylvanix-draws-base
#' @export
as.array.sylvanix <- function(x, variable = NULL, ...) {
  refuse_dots(...)
  per_chain <- lapply(parameter_draws(x), select_variables, variable)
  D <- nrow(per_chain[[1]])
  if (any(vapply(per_chain, nrow, 0L) != D)) abort("The chains kept different numbers of draws.")
  arr <- array(NA_real_, c(D, length(per_chain), ncol(per_chain[[1]])),
               dimnames = list(iteration = NULL, chain = NULL,
                               variable = colnames(per_chain[[1]])))
  for (c in seq_along(per_chain)) arr[, c, ] <- per_chain[[c]]
  arr
}

#' @rdname sylvanix-draws-base
#' @export
as.data.frame.sylvanix <- function(x, row.names = NULL, optional = FALSE, variable = NULL, ...) {
  refuse_dots(...)
  if (!is.null(row.names) || !isFALSE(optional)) {
    abort("`row.names` and `optional` are not used for the draws of a fit.")
  }
  as.data.frame(as.matrix.sylvanix(x, variable), optional = TRUE)
}

#' @rdname sylvanix-draws-base
#' @export
ndraws <- function(x) UseMethod("ndraws")

#' @export
ndraws.default <- function(x) {
  if (!requireNamespace("posterior", quietly = TRUE)) {
    abort("ndraws() of a ", class(x)[1], " object needs the posterior package.")
  }
  posterior::ndraws(x)
}

#' @rdname sylvanix-draws-base
#' @export
#' @exportS3Method posterior::ndraws sylvanix
ndraws.sylvanix <- function(x) sum(draws_per_chain(x))

#' @rdname sylvanix-draws-base
#' @exportS3Method rstantools::nsamples sylvanix
nsamples.sylvanix <- function(object, ...) {
  refuse_dots(...)
  ndraws.sylvanix(object)
}

#' @rdname sylvanix-draws-base
#' @exportS3Method rstantools::posterior_interval sylvanix
posterior_interval.sylvanix <- function(object, prob = 0.9, variable = NULL, ...) {
  refuse_dots(...)
  rstantools::posterior_interval(as.matrix.sylvanix(object, variable), prob = prob)
}
