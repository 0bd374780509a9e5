# A tree ensemble has no coefficients; these methods say what to use instead.

no_coefficients <- function(what, object) {
  if (!is.null(object$varying)) {
    abort(what, " does not apply to a sylvanix fit: its coefficients are functions of the ",
          "predictors. fitted(fit, type = \"coefficients\") gives their values at the data ",
          "and partial_dependence(fit, variable, coefficient = name) their partial dependence.")
  }
  abort(what, " does not apply to a sylvanix fit: a sum of trees has no coefficients. ",
        "Use partial_dependence() to see how the predictions change with a variable, ",
        "variable_importance() for the variables the trees split on, fitted() for the ",
        "fitted values and ranef() for random intercepts.")
}

#' Coefficients of a tree ensemble
#'
#' A sum of trees has no regression coefficients, so `coef()` and `fixef()`
#' stop with an error that points to [partial_dependence()] (how the
#' predictions change with a variable), [variable_importance()],
#' [fitted.sylvanix()] and [ranef()][sylvanix-ranef]; for a fit with
#' varying coefficients, to `fitted(fit, type = "coefficients")`.
#'
#' @param object A fitted [sylvanix()] model.
#' @param ... Not used.
#' @return Nothing; both signal an error.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt, data = mtcars, num_trees = 10, chains = 1,
#'                 warmup = 50, draws = 50, seed = 1)
#' try(coef(fit))
#' }
#' @name sylvanix-coef
NULL

#' @rdname sylvanix-coef
#' @export
coef.sylvanix <- function(object, ...) no_coefficients("coef()", object)

#' @rdname sylvanix-coef
#' @exportS3Method nlme::fixef sylvanix
fixef.sylvanix <- function(object, ...) no_coefficients("fixef()", object)
