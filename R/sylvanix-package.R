#' sylvanix: Bayesian additive regression trees for many response families
#'
#' sylvanix fits Bayesian additive regression tree (BART) models by Markov
#' chain Monte Carlo: every additive predictor of a response family is a sum
#' of many small trees, hard or soft, with priors that keep each tree weak.
#' The sampler is native code; the R layer prepares the data and reads the
#' draws with the methods that users of brms and rstanarm know.
#'
#' @section A short tour:
#' * **Fit** with [sylvanix()] from a formula and a data frame, or with
#'   [sylvanix_xy()] from a predictor matrix. Choose the response family
#'   (stats families or [sylvanix_families]), soft trees (`soft = TRUE`),
#'   random intercepts (`(1 | g)` in the formula); priors and sampler
#'   settings are in [sylvanix_control()] and listed by [prior_summary()][prior_summary.sylvanix].
#' * **Check convergence** with [summary.sylvanix()] (R-hat and effective
#'   sample sizes) and [plot.sylvanix()] (densities and traces by chain).
#' * **Check the model** with [pp_check()][pp_check.sylvanix] (data simulated from the
#'   posterior against the data), [loo()][sylvanix-loo] and
#'   [kfold()][kfold.sylvanix] (out-of-sample fit, model comparison) and
#'   [bayes_R2()][bayes_R2.sylvanix].
#' * **Predict** with [predict.sylvanix()] (new observations) and
#'   [fitted.sylvanix()] (the expected value), or take the draws with
#'   [posterior_predict()][sylvanix-posterior], `posterior_epred()` and
#'   `posterior_linpred()`.
#' * **Interpret** with [variable_importance()], [partial_dependence()] and,
#'   for random intercepts, [ranef()][sylvanix-ranef] and `VarCorr()`.
#' * **Take the draws** as matrices and data frames
#'   ([as.matrix()][sylvanix-draws-base]) or in the formats of the
#'   posterior package ([as_draws_df()][sylvanix-draws]).
#' * **tidymodels**: with parsnip installed, `parsnip::bart()` has the
#'   engine `"sylvanix"` ([sylvanix_parsnip]).
#'
#' The vignettes (`vignette(package = "sylvanix")`) work through a first
#' analysis, the families, soft trees and random intercepts.
#'
#' @examples
#' fit <- sylvanix(mpg ~ wt + hp + qsec, data = mtcars, num_trees = 20,
#'                 chains = 2, warmup = 100, draws = 100, seed = 1, refresh = 0)
#' fit                              # posterior summary and convergence
#' predict(fit, newdata = mtcars[1:3, ])
#' variable_importance(fit)
#'
#' @author sylvanix developers <maintainers@sylvanix.invalid>
#' @docType package
#' @name sylvanix-package
#' @aliases sylvanix-package
#' @useDynLib sylvanix, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats gaussian
NULL
