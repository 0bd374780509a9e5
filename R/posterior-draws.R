# Posterior draws of predictions, for the rstantools generics.

#' Posterior draws of predictions
#'
#' Methods for the rstantools generics, as in brms and rstanarm:
#' `posterior_epred()` gives draws of the expected response,
#' `posterior_linpred()` of the additive predictors and `posterior_predict()`
#' of new responses (for binomial data the proportion of successes, for
#' categorical responses the category number). `predictive_interval()` gives
#' central intervals of the posterior predictive distribution per
#' observation.
#'
#' @inheritParams predict.sylvanix
#' @param ... Not used; an error when given, to catch misspelt arguments.
#' @param transform `posterior_linpred()`: return the expected response
#'   instead of the additive predictors.
#' @param prob Probability mass of the central interval.
#' @return A draws x observations matrix; for categorical expected values an
#'   array draws x observations x categories, and for the additive
#'   predictors of a family with several an array draws x observations x
#'   predictors. `predictive_interval()`: a matrix with one row per
#'   observation and the interval's lower and upper ends.
#' @name sylvanix-posterior
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' dim(posterior_predict(fit, ndraws = 50))
#' dim(posterior_epred(fit, newdata = mtcars[1:3, ]))
#' predictive_interval(fit, newdata = mtcars[1:3, ], prob = 0.8)
#' }
NULL

#' @rdname sylvanix-posterior
#' @exportS3Method rstantools::posterior_epred sylvanix
posterior_epred.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                                     allow_new_levels = FALSE, ndraws = NULL, ...) {
  refuse_dots(..., hints = c(type = "For other types use fitted(fit, type = , summary = FALSE)."))
  expected_draws(object, newdata, "response", re_formula, allow_new_levels, ndraws)
}

#' @rdname sylvanix-posterior
#' @exportS3Method rstantools::posterior_linpred sylvanix
posterior_linpred.sylvanix <- function(object, transform = FALSE, newdata = NULL,
                                       re_formula = NULL, allow_new_levels = FALSE,
                                       ndraws = NULL, ...) {
  refuse_dots(...)
  check_flag(transform, "transform")
  expected_draws(object, newdata, if (transform) "response" else "link", re_formula,
                 allow_new_levels, ndraws)
}

#' @rdname sylvanix-posterior
#' @exportS3Method rstantools::posterior_predict sylvanix
posterior_predict.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                                       allow_new_levels = FALSE, ndraws = NULL,
                                       weights = NULL, ...) {
  refuse_dots(...)
  ids <- select_draws(object, ndraws)
  eta <- predict_eta(object, newdata, ids, re_formula, allow_new_levels)
  n <- ncol(eta[[1]])
  w <- if (!is.null(weights)) check_weights(weights, n)
       else if (is.null(newdata)) object$weights else rep(1, n)
  family_simulate(object$family, eta, aux_subset(object, ids), object$response, w)
}

#' @rdname sylvanix-posterior
#' @exportS3Method rstantools::predictive_interval sylvanix
predictive_interval.sylvanix <- function(object, prob = 0.9, newdata = NULL, re_formula = NULL,
                                         allow_new_levels = FALSE, ndraws = NULL,
                                         weights = NULL, ...) {
  refuse_dots(...)
  if (family_is_categorical(object$family)) {
    abort("Intervals of unordered category numbers mean nothing; use predict() for the ",
          "probability of each category.")
  }
  draws <- posterior_predict.sylvanix(object, newdata, re_formula, allow_new_levels, ndraws,
                                      weights)
  rstantools::predictive_interval(draws, prob = prob)
}
