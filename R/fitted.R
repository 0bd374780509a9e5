# Expected values and residuals.

# Draws of the expected response ("response"), of the additive predictors
# ("link") or of a further quantity the family defines, at the data.
expected_draws <- function(object, newdata = NULL, type = "response", re_formula = NULL,
                           allow_new_levels = FALSE, ndraws = NULL, type_args = list()) {
  ids <- select_draws(object, ndraws)
  if (identical(type, "coefficients")) {
    if (is.null(object$varying)) {
      abort("`type = \"coefficients\"` needs a fit with varying coefficients (`varying`).")
    }
    if (length(type_args)) do.call(refuse_dots, type_args)
    eta <- predict_eta(object, newdata, ids, re_formula, allow_new_levels, forests = TRUE)
    return(varying_coefficients(object, eta, ids))
  }
  type <- family_prediction_type(object$family, type)
  eta <- predict_eta(object, newdata, ids, re_formula, allow_new_levels)
  if (type == "link") {
    if (length(type_args)) do.call(refuse_dots, type_args)
    return(if (length(eta) == 1L) eta[[1]] else stack_predictors(eta, family_predictor_names(object)))
  }
  aux <- aux_subset(object, ids)
  if (type == "response") {
    if (length(type_args)) do.call(refuse_dots, type_args)
    x <- family_mean(object$family, eta, aux, object$response)
  } else {
    fn <- family_types(object$family)[[type]]
    check_type_args(fn, type, type_args)
    x <- do.call(fn, c(list(object$family, eta, aux, object$response), type_args))
  }
  if (length(dim(x)) == 3L && is.null(dimnames(x)[[3]]) &&
      length(object$response$levels) == dim(x)[3]) {
    dimnames(x) <- list(NULL, NULL, object$response$levels)
  }
  x
}

# A family's prediction type states its further arguments; any other is an
# error unless the type takes `...` itself.
check_type_args <- function(fn, type, args) {
  known <- setdiff(names(formals(fn)), c("fam", "eta", "aux", "info"))
  if ("..." %in% known || !length(args)) return(invisible())
  nms <- names(args) %||% rep("", length(args))
  bad <- nms[!nms %in% known | !nzchar(nms)]
  if (length(bad)) {
    abort("Unknown argument(s) for `type = \"", type, "\"`: ",
          paste0("`", bad, "`", collapse = ", "), "; it takes ",
          if (length(known)) paste0("`", known, "`", collapse = ", ") else "none", ".")
  }
}

stack_predictors <- function(eta, names) {
  arr <- array(unlist(eta), c(dim(eta[[1]]), length(eta)))
  dimnames(arr) <- list(NULL, NULL, names[seq_along(eta)])
  arr
}

#' Expected values and residuals of a sylvanix fit
#'
#' `fitted()` follows brms: it summarises posterior draws of the expected
#' response (the regression function; category probabilities for ordinal and
#' multinomial families), of the additive predictors, or of a further
#' quantity that the family defines, at the training data or at `newdata`.
#' Its intervals are credible intervals of the expected value; for
#' prediction intervals of new observations use [predict.sylvanix()].
#'
#' `residuals()` are the observed responses minus the expected values (or
#' minus simulated responses with `method = "posterior_predict"`), draw by
#' draw, summarised as in brms; `type = "pearson"` divides them by the
#' predictive standard deviation.
#'
#' @inheritParams predict.sylvanix
#' @param type What to compute: `"response"` (the default) for the expected
#'   response, `"link"` for the additive predictors, `"coefficients"` for
#'   the coefficient functions of a fit with `varying` modifiers (see
#'   [sylvanix()]): `"(Intercept)"`, one per numeric modifier, and one per
#'   level of a factor modifier (its contribution to the predictor, 0 for a
#'   reference level), or a further type that the family offers, with its
#'   own arguments given in `...` (see [sylvanix_families]).
#' @param scale brms' name for the choice between the expected response
#'   (`"response"`) and the additive predictors (`"linear"`); an alternative
#'   to `type`.
#' @param ... Arguments of the family's further prediction types; otherwise
#'   an error.
#' @return With `summary = TRUE`, a matrix with one row per observation and
#'   columns `Estimate`, `Est.Error` and one per probability; when the draws
#'   have a third dimension (categories, several additive predictors, or
#'   times of a survival type), an array observations x statistics x that
#'   dimension. With `summary = FALSE`, the draws: draws x observations,
#'   with the third dimension last where there is one.
#' @seealso [posterior_epred()], [posterior_linpred()] for the draws.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' head(fitted(fit))
#' fitted(fit, newdata = mtcars[1:2, ], probs = c(0.05, 0.95))
#' head(residuals(fit))
#' }
#' @export
fitted.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                            allow_new_levels = FALSE, type = "response", scale = NULL,
                            ndraws = NULL, summary = TRUE, robust = FALSE,
                            probs = c(0.025, 0.975), ...) {
  check_summary_args(summary, robust, probs)
  if (!is.null(scale)) {
    if (!missing(type)) abort("Give either `type` or `scale`, not both.")
    type <- match.arg(scale, c("response", "linear"))
    if (type == "linear") type <- "link"
  }
  x <- expected_draws(object, newdata, type, re_formula, allow_new_levels, ndraws, list(...))
  if (summary) summarise_predictions(x, robust, probs) else x
}

#' @rdname fitted.sylvanix
#' @param method `"posterior_epred"` subtracts the expected values,
#'   `"posterior_predict"` simulated responses.
#' @export
residuals.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                               allow_new_levels = FALSE, type = c("ordinary", "pearson"),
                               method = c("posterior_epred", "posterior_predict"),
                               ndraws = NULL, summary = TRUE, robust = FALSE,
                               probs = c(0.025, 0.975), ...) {
  refuse_dots(...)
  type <- match.arg(type)
  method <- match.arg(method)
  check_summary_args(summary, robust, probs)
  if (family_is_categorical(object$family)) {
    abort("Residuals are not defined for categorical responses; compare predict() with the ",
          "observed categories instead.")
  }
  y <- if (is.null(newdata)) object$y else observed_response(object, newdata)$y
  ids <- select_draws(object, ndraws)
  ndraws <- length(ids)
  pred <- if (method == "posterior_epred") {
    expected_draws(object, newdata, "response", re_formula, allow_new_levels, ndraws)
  } else {
    posterior_predict.sylvanix(object, newdata, re_formula, allow_new_levels, ndraws)
  }
  res <- -sweep(pred, 2, y)
  if (type == "pearson") {
    sim <- posterior_predict.sylvanix(object, newdata, re_formula, allow_new_levels, ndraws)
    res <- sweep(res, 2, apply(sim, 2, stats::sd), `/`)
  }
  if (summary) summarise_predictions(res, robust, probs) else res
}

# The response of new data on the scale the fit's draws use.
observed_response <- function(object, newdata) {
  data <- as_newdata(object, newdata)
  first <- object$model$formulas[[1]]
  missing_vars <- setdiff(all.vars(first[[2]]), names(data))
  if (length(missing_vars)) {
    abort("`newdata` lacks the response variable(s) ",
          paste0("`", missing_vars, "`", collapse = ", "), ".")
  }
  y_raw <- eval(first[[2]], data, object$model$env)
  resp <- family_response(object$family, y_raw, rep(1, NROW(y_raw)))
  levels <- object$response$levels
  if (!is.null(levels) && !is.null(resp$info$levels) && !identical(resp$info$levels, levels)) {
    resp$y <- match(as.character(y_raw), levels) - 1
    if (anyNA(resp$y)) abort("The response in `newdata` has categories the fit did not see.")
  }
  resp
}
