# The "sylvanix" engine of parsnip's bart() model, registered whenever
# parsnip and sylvanix are both loaded (see .onLoad()).

#' BART in tidymodels: the `"sylvanix"` engine of `parsnip::bart()`
#'
#' With the parsnip package installed and sylvanix loaded,
#' `parsnip::bart()` has the engine `"sylvanix"` for regression and
#' classification (two or more classes), so sylvanix fits work in
#' tidymodels workflows, resampling and tuning. The engine fits with
#' [sylvanix_xy()] from the predictors as they are (factors are split on
#' sets of levels, missing values routed by the trees), with the Gaussian
#' family for a numeric outcome, [stats::binomial()] for two classes and
#' [multinomial()] for more. Case weights are passed on as `weights`.
#'
#' parsnip's arguments map to sylvanix's as follows:
#' * `trees`: `num_trees`, the trees per additive predictor.
#' * `prior_terminal_node_coef`, `prior_terminal_node_expo`: the tree prior's
#'   `gamma` and `beta` ([sylvanix_control()]); a node at depth `d` splits with
#'   probability `gamma * (1 + d)^-beta`.
#' * `prior_outcome_range`: `k` as in dbarts: the prior standard deviation
#'   of a leaf becomes `2 / k` times sylvanix's default (so `k = 2` keeps
#'   it). As the leaf scale is then learnt under a half-Cauchy prior with
#'   that scale, `k` matters less than in dbarts.
#'
#' parsnip's formula interface drops rows with missing predictors before
#' the engine sees them; `parsnip::fit_xy()` and workflows with a recipe
#' keep them for the trees to route.
#'
#' Further arguments of [sylvanix()] go to `set_engine()`, for example
#' `set_engine("sylvanix", chains = 2, soft = TRUE, family = poisson())`.
#'
#' Predictions follow parsnip: `type = "numeric"` is the posterior mean of
#' the expected value, `"conf_int"` its credible interval (of the class
#' probabilities for classification), `"pred_int"` the prediction interval
#' of a new observation (regression only), `"prob"` the posterior mean of
#' each class probability, `"class"` the most probable class, and `"raw"`
#' what [predict.sylvanix()] returns. `level` sets the interval's mass and
#' `std_error = TRUE` adds the posterior standard deviation.
#'
#' `sylvanix_parsnip_fit()` and `sylvanix_parsnip_predict()` are what the
#' engine calls; use `parsnip::fit()` and `predict()` instead.
#'
#' @param x A data frame of predictors.
#' @param y The outcome: numeric for regression, a factor for
#'   classification.
#' @param weights Optional case weights.
#' @param num_trees,gamma,beta,k See above.
#' @param family The response family; by default chosen by `y`.
#' @param control Sampler settings, [sylvanix_control()].
#' @param ... Further arguments of [sylvanix()].
#' @param object A parsnip `model_fit` holding a sylvanix fit.
#' @param new_data A data frame of predictors.
#' @param type The kind of prediction (see above).
#' @param level Probability mass of the intervals.
#' @param std_error Add the posterior standard deviation to intervals.
#' @return `sylvanix_parsnip_fit()`: a [sylvanix()] fit.
#'   `sylvanix_parsnip_predict()`: a vector, factor or data frame in the
#'   layout parsnip expects for `type`.
#' @examplesIf requireNamespace("parsnip", quietly = TRUE)
#' library(parsnip)
#' spec <- bart(trees = 20) |>
#'   set_engine("sylvanix", chains = 2, warmup = 50, draws = 50, seed = 1) |>
#'   set_mode("regression")
#' fitted_model <- fit(spec, mpg ~ wt + hp + qsec, data = mtcars)
#' predict(fitted_model, mtcars[1:3, ])
#' predict(fitted_model, mtcars[1:3, ], type = "pred_int")
#' @name sylvanix_parsnip
NULL

#' @rdname sylvanix_parsnip
#' @export
sylvanix_parsnip_fit <- function(x, y, weights = NULL, num_trees = NULL, gamma = NULL,
                                 beta = NULL, k = NULL, family = NULL,
                                 control = sylvanix_control(), ...) {
  family <- as_sylvanix_family(family %||% outcome_family(y))
  if (!inherits(control, "sylvanix_control")) {
    abort("`control` must be made by sylvanix_control().")
  }
  settings <- list(gamma = gamma, beta = beta)
  settings <- settings[!vapply(settings, is.null, TRUE)]
  if (!is.null(k)) {
    settings$sigma_mu <- leaf_scale_for_range(family, y, positive_number(k, "k"), num_trees)
  }
  if (length(settings)) control <- do.call(sylvanix_control, utils::modifyList(unclass(control), settings))
  # a name no predictor column will have, so that sylvanix() cannot take the
  # weights from the data by mistake
  .case_weights <- if (!is.null(weights)) as.numeric(weights)
  sylvanix_xy(x, y, family = family, num_trees = num_trees, weights = .case_weights,
              control = control, ...)
}

outcome_family <- function(y) {
  if (is.numeric(y)) return(stats::gaussian())
  if (!is.factor(y)) abort("The outcome must be numeric (regression) or a factor (classification).")
  if (nlevels(y) == 2L) stats::binomial() else multinomial()
}

# The leaf scale that dbarts' `k` gives: the family's default prior scale of
# a predictor, taken as the scale at k = 2, over the square root of the
# number of trees.
leaf_scale_for_range <- function(family, y, k, num_trees) {
  resp <- family_response(family, y, rep(1, NROW(y)))
  setup <- family_setup(family, resp$y, resp$w, resp$info)
  K <- length(family_predictors(family, resp$info))
  trees <- rep_len(num_trees %||% default_num_trees(family, K), K)
  rep_len(setup$scale, K) * 2 / k / sqrt(trees)
}

#' @rdname sylvanix_parsnip
#' @export
sylvanix_parsnip_predict <- function(object, new_data, type, level = 0.95, std_error = FALSE,
                                     ...) {
  fit <- object$fit
  probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
  if (type == "raw") return(predict.sylvanix(fit, newdata = new_data, ...))
  refuse_dots(...)
  if (type == "numeric") return(unname(fitted.sylvanix(fit, newdata = new_data)[, "Estimate"]))
  if (type == "pred_int") {
    return(interval_table(posterior_predict.sylvanix(fit, new_data), probs, std_error))
  }
  p <- class_probability_draws(fit, new_data)
  if (is.null(p)) {
    if (type != "conf_int") abort("Prediction type \"", type, "\" is for classification.")
    return(interval_table(posterior_epred.sylvanix(fit, new_data), probs, std_error))
  }
  levels <- dimnames(p)[[3]]
  mean_p <- matrix(apply(p, c(2, 3), mean), ncol = length(levels), dimnames = list(NULL, levels))
  switch(type,
    prob = as.data.frame(mean_p, optional = TRUE),
    class = factor(levels[max.col(mean_p, ties.method = "first")], levels = levels),
    conf_int = class_interval_table(p, probs, std_error),
    abort("Prediction type \"", type, "\" is not available for classification.")
  )
}

# Draws x observations x classes probabilities of a classification fit;
# NULL for other fits.
class_probability_draws <- function(fit, new_data) {
  levels <- fit$response$levels
  if (is.null(levels)) return(NULL)
  p <- posterior_epred.sylvanix(fit, new_data)
  if (length(dim(p)) == 2L) p <- array(c(1 - p, p), c(dim(p), 2L))
  dimnames(p) <- list(NULL, NULL, levels)
  p
}

interval_table <- function(draws, probs, std_error) {
  q <- apply(draws, 2, stats::quantile, probs = probs, names = FALSE)
  out <- data.frame(.pred_lower = q[1, ], .pred_upper = q[2, ])
  if (std_error) out$.std_error <- apply(draws, 2, stats::sd)
  out
}

class_interval_table <- function(p, probs, std_error) {
  levels <- dimnames(p)[[3]]
  q <- lapply(seq_along(levels), function(j) apply(p[, , j, drop = FALSE], 2, stats::quantile,
                                                  probs = probs, names = FALSE))
  lower <- vapply(q, function(m) m[1, ], numeric(dim(p)[2]))
  upper <- vapply(q, function(m) m[2, ], numeric(dim(p)[2]))
  out <- cbind(matrix(lower, ncol = length(levels)), matrix(upper, ncol = length(levels)))
  colnames(out) <- c(paste0(".pred_lower_", levels), paste0(".pred_upper_", levels))
  out <- as.data.frame(out, optional = TRUE)
  if (std_error) out$.std_error <- apply(p[, , length(levels)], 2, stats::sd)
  out
}

register_parsnip_engine <- function() {
  if ("sylvanix" %in% parsnip::get_from_env("bart")$engine) return(invisible())
  modes <- c("regression", "classification")
  for (mode in modes) {
    parsnip::set_model_engine("bart", mode, "sylvanix")
    parsnip::set_dependency("bart", "sylvanix", "sylvanix", mode = mode)
  }
  args <- list(c("trees", "num_trees"), c("prior_terminal_node_coef", "gamma"),
               c("prior_terminal_node_expo", "beta"), c("prior_outcome_range", "k"))
  for (a in args) {
    parsnip::set_model_arg("bart", "sylvanix", parsnip = a[1], original = a[2],
                           func = list(pkg = "dials", fun = a[1]), has_submodel = FALSE)
  }
  for (mode in modes) {
    parsnip::set_fit("bart", mode, "sylvanix", value = list(
      interface = "data.frame",
      protect = c("x", "y", "weights"),
      data = c(x = "x", y = "y", weights = "weights"),
      func = c(pkg = "sylvanix", fun = "sylvanix_parsnip_fit"),
      defaults = list(refresh = 0)
    ))
    parsnip::set_encoding("bart", mode, "sylvanix", options = list(
      predictor_indicators = "none", compute_intercept = FALSE,
      remove_intercept = FALSE, allow_sparse_x = FALSE
    ))
  }
  types <- list(regression = c("numeric", "conf_int", "pred_int", "raw"),
                classification = c("class", "prob", "conf_int", "raw"))
  for (mode in modes) {
    for (type in types[[mode]]) {
      args <- list(object = quote(object), new_data = quote(new_data), type = type)
      if (type %in% c("conf_int", "pred_int")) {
        args <- c(args, level = quote(level), std_error = quote(std_error))
      }
      parsnip::set_pred("bart", mode, "sylvanix", type, value = list(
        pre = NULL, post = NULL,
        func = c(pkg = "sylvanix", fun = "sylvanix_parsnip_predict"),
        args = args
      ))
    }
  }
  invisible()
}

# Registers the engine now if parsnip is loaded, and whenever parsnip loads
# later, as packages that add parsnip engines do. A failure (an
# incompatible parsnip, say) must not stop sylvanix from loading.
hook_parsnip_engine <- function() {
  register <- function(...) {
    tryCatch(register_parsnip_engine(), error = function(e) {
      warning("sylvanix could not add its engine to parsnip: ", conditionMessage(e),
              call. = FALSE)
    })
  }
  if (isNamespaceLoaded("parsnip")) register()
  setHook(packageEvent("parsnip", "onLoad"), register)
}
