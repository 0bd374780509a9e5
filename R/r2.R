# Bayesian R-squared.

#' Bayesian R-squared
#'
#' The R-squared of Gelman, Goodrich, Gabry and Vehtari (2019, The American
#' Statistician 73, 307-309), as in brms and rstanarm: per draw, the variance
#' of the expected values over the observations divided by itself plus the
#' variance of the residuals, so that it lies between 0 and 1 and has a
#' posterior distribution.
#'
#' @param object A fitted [sylvanix()] model.
#' @inheritParams predict.sylvanix
#' @param ... Not used.
#' @return With `summary = TRUE` a one-row matrix `R2` with columns
#'   `Estimate`, `Est.Error` and the quantiles; otherwise a draws x 1 matrix.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' bayes_R2(fit)
#' }
#' @exportS3Method rstantools::bayes_R2 sylvanix
bayes_R2.sylvanix <- function(object, re_formula = NULL, ndraws = NULL, summary = TRUE,
                              robust = FALSE, probs = c(0.025, 0.975), ...) {
  refuse_dots(...)
  check_summary_args(summary, robust, probs)
  if (family_is_categorical(object$family)) {
    abort("R-squared is not defined for categorical responses.")
  }
  mu <- expected_draws(object, NULL, "response", re_formula, FALSE, ndraws)
  res <- -sweep(mu, 2, object$y)
  var_mu <- apply(mu, 1, stats::var)
  r2 <- matrix(var_mu / (var_mu + apply(res, 1, stats::var)), ncol = 1,
               dimnames = list(NULL, "R2"))
  if (!summary) return(r2)
  s <- summarise_predictions(r2, robust, probs)
  rownames(s) <- "R2"
  s
}
