# Predictions: additive predictors for new data from the stored forests, plus
# the offsets and random intercepts the forests do not hold.

# Which kept draws to use: `ndraws` spread evenly over all chains, or all.
select_draws <- function(object, ndraws = NULL) {
  S <- sum(draws_per_chain(object))
  if (is.null(ndraws)) return(seq_len(S))
  ndraws <- check_whole(ndraws, "ndraws", 1)
  unique(round(seq(1, S, length.out = min(ndraws, S))))
}

# Additive predictors at new data (or the training data when `newdata` is
# NULL), for the draws `ids`: one draws x observations matrix per predictor.
predict_eta <- function(object, newdata = NULL, ids = select_draws(object),
                        re_formula = NULL) {
  with_re <- is.null(re_formula)
  if (!with_re && !(length(re_formula) == 1L && is.na(re_formula))) {
    abort("`re_formula` must be NULL (include random intercepts) or NA (leave them out).")
  }
  if (is.null(newdata)) {
    eta <- lapply(eta_draws(object), function(e) e[ids, , drop = FALSE])
    if (!with_re && length(object$groups)) {
      eta <- shift_random_intercepts(object, eta, object$group_codes, ids, -1)
    }
    return(eta)
  }
  model <- object$model
  data <- check_data(newdata)
  n <- nrow(data)
  check_known_variables(lapply(model$formulas, function(f) f[-2]), data)
  frame <- if (length(model$variables)) model_frame(model, data) else empty_design_frame(n)
  eta <- forest_sums(object, frame, ids)
  offsets <- model_offsets(model, data)
  for (k in seq_along(eta)) {
    eta[[k]] <- sweep(eta[[k]], 2, object$base_offset[k] + offsets[, k], `+`)
  }
  if (with_re && length(object$groups)) {
    codes <- lapply(object$groups, function(g) {
      match(group_labels(g$label, data, model$env), g$levels)
    })
    eta <- shift_random_intercepts(object, eta, codes, ids, 1, data)
  }
  eta
}

# Sum of every forest's trees at a frame of evaluated model variables, for
# the draws `ids` (one draws x rows matrix per predictor), chain by chain
# because each chain stores its own forests.
forest_sums <- function(object, frame, ids) {
  m <- apply_design(object$design, frame)
  chain <- chain_ids(object)[ids]
  iter <- sequence(draws_per_chain(object))[ids]
  K <- length(object$chains[[1]]$eta)
  out <- lapply(seq_len(K), function(k) matrix(0, length(ids), nrow(frame)))
  for (c in unique(chain)) {
    rows <- which(chain == c)
    sums <- native_predict(object$chains[[c]], m$X, m$Xcat, iter[rows],
                           object$settings$soft, object$settings$gate)
    for (k in seq_len(K)) out[[k]][rows, ] <- sums[[k]]
  }
  out
}

# Adds (sign 1) or removes (sign -1) the random intercepts of the draws `ids`.
# `codes` holds, per grouping factor, each observation's level (1-based, NA
# when missing or unseen). When adding for new data, a level not seen in the
# fit draws a fresh effect from its group's distribution in each draw (the
# prediction for a new group); a missing level adds nothing.
shift_random_intercepts <- function(object, eta, codes, ids, sign, data = NULL) {
  groups <- object$groups
  starts <- cumsum(c(0L, vapply(groups, function(g) length(g$levels), 0L)))
  for (j in seq_along(groups)) {
    code <- codes[[j]]
    known <- which(!is.na(code))
    fresh <- character()
    if (!is.null(data)) {
      g <- group_labels(groups[[j]]$label, data, object$model$env)
      fresh <- unique(g[is.na(code) & !is.na(g)])
    }
    for (k in seq_along(eta)) {
      r <- stack_rows(lapply(object$chains, function(ch) ch$ranef[[k]]))[ids, , drop = FALSE]
      if (length(known)) {
        eta[[k]][, known] <- eta[[k]][, known] + sign * r[, starts[j] + code[known], drop = FALSE]
      }
      if (length(fresh)) {
        tau <- stack_rows(lapply(object$chains, function(ch) ch$tau[[k]][, j, drop = FALSE]))[ids]
        for (lev in fresh) {
          obs <- which(g == lev)
          eta[[k]][, obs] <- eta[[k]][, obs] + stats::rnorm(length(ids), 0, tau)
        }
      }
    }
  }
  eta
}

aux_subset <- function(object, ids) {
  aux <- aux_draws(object)
  if (is.null(aux)) NULL else aux[ids, , drop = FALSE]
}

summarise_draws_matrix <- function(m, prob) {
  s <- column_summary(m, prob)
  rownames(s) <- NULL
  s
}

# Predictions as draws or as their summary, for matrices and for arrays with
# a category dimension.
shape_predictions <- function(x, summary, prob, categories = NULL) {
  if (!summary) {
    if (length(dim(x)) == 3L && !is.null(categories)) dimnames(x)[[3]] <- categories
    return(x)
  }
  if (length(dim(x)) == 3L) {
    out <- lapply(seq_len(dim(x)[3]), function(j) {
      s <- summarise_draws_matrix(x[, , j], prob)
      cbind(observation = seq_len(nrow(s)), category = categories[j] %||% j, s)
    })
    return(do.call(rbind, out))
  }
  summarise_draws_matrix(x, prob)
}

#' Predictions from a sylvanix fit
#'
#' Posterior draws of the expected response (`type = "response"`) or of the
#' additive predictors (`type = "link"`) at new data, built from the stored
#' forests with the same data preparation as the fit: new values of numeric
#' variables are placed by the training distribution, levels not seen in
#' the fit and missing values are routed as missing (with a warning for
#' unseen levels). Random intercepts of known groups are added; a new group
#' gets a fresh draw from its group's distribution.
#'
#' @param object A fitted [sylvanix()] model.
#' @param newdata A data frame; `NULL` predicts at the training data.
#' @param type `"response"` for the expected response (category
#'   probabilities for ordinal and multinomial families), `"link"` for the
#'   additive predictors, or a further type that the family offers (see
#'   [sylvanix_families]).
#' @param summary Return the posterior mean, standard deviation and central
#'   interval per observation instead of the draws.
#' @param prob Probability mass of the interval.
#' @param re_formula `NULL` includes random intercepts, `NA` leaves them out.
#' @param ndraws Use this many draws, spread evenly over the chains; `NULL`
#'   uses all.
#' @param ... Arguments of the family's further prediction types.
#' @return With `summary = FALSE`, a draws x observations matrix; for
#'   categorical responses an array draws x observations x categories, and
#'   for `type = "link"` with several additive predictors an array draws x
#'   observations x predictors. With `summary = TRUE`, a data frame.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' predict(fit, newdata = data.frame(wt = 3, hp = c(100, 200)), summary = TRUE)
#' }
#' @export
predict.sylvanix <- function(object, newdata = NULL, type = "response",
                             summary = FALSE, prob = 0.95, re_formula = NULL,
                             ndraws = NULL, ...) {
  type <- family_prediction_type(object$family, type)
  ids <- select_draws(object, ndraws)
  eta <- predict_eta(object, newdata, ids, re_formula)
  if (type == "link") {
    x <- if (length(eta) == 1L) eta[[1]] else simplify_predictors(eta, object$predictors)
    return(shape_predictions(x, summary, prob, object$predictors))
  }
  aux <- aux_subset(object, ids)
  x <- if (type == "response") family_mean(object$family, eta, aux, object$response)
       else family_types(object$family)[[type]](object$family, eta, aux, object$response, ...)
  shape_predictions(x, summary, prob, object$response$levels)
}

simplify_predictors <- function(eta, names) {
  arr <- array(unlist(eta), c(dim(eta[[1]]), length(eta)))
  dimnames(arr) <- list(NULL, NULL, names[seq_along(eta)])
  arr
}

#' @rdname predict.sylvanix
#' @param scale `"response"` or `"link"`, as `type` in `predict()`.
#' @export
fitted.sylvanix <- function(object, scale = c("response", "link"), summary = TRUE,
                            prob = 0.95, ...) {
  predict.sylvanix(object, type = match.arg(scale), summary = summary, prob = prob)
}

#' @rdname predict.sylvanix
#' @export
residuals.sylvanix <- function(object, ...) {
  if (family_is_categorical(object$family)) {
    abort("Residuals are not defined for categorical responses.")
  }
  object$y - colMeans(predict.sylvanix(object, type = "response"))
}

#' Posterior draws of predictions
#'
#' Methods for the rstantools generics: `posterior_epred()` gives draws of
#' the expected response, `posterior_linpred()` of the additive predictors
#' and `posterior_predict()` simulated responses (for binomial proportions
#' the proportion of successes; for categorical responses the category
#' number).
#'
#' @inheritParams predict.sylvanix
#' @param ... Not used.
#' @param transform `posterior_linpred()`: return the expected response
#'   instead of the additive predictors.
#' @return A draws x observations matrix (or array, see
#'   [predict.sylvanix()]).
#' @name sylvanix-posterior
#' @importFrom rstantools posterior_predict posterior_epred posterior_linpred log_lik
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' dim(posterior_predict(fit, ndraws = 50))
#' }
NULL

#' @rdname sylvanix-posterior
#' @export
posterior_epred.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                                     ndraws = NULL, ...) {
  predict.sylvanix(object, newdata, "response", re_formula = re_formula, ndraws = ndraws)
}

#' @rdname sylvanix-posterior
#' @export
posterior_linpred.sylvanix <- function(object, transform = FALSE, newdata = NULL,
                                       re_formula = NULL, ndraws = NULL, ...) {
  predict.sylvanix(object, newdata, if (transform) "response" else "link",
                   re_formula = re_formula, ndraws = ndraws)
}

#' @rdname sylvanix-posterior
#' @param weights Posterior prediction for new data: numbers of trials
#'   (binomial) or precision weights (Gaussian); 1 when not given.
#' @export
posterior_predict.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                                       ndraws = NULL, weights = NULL, ...) {
  ids <- select_draws(object, ndraws)
  eta <- predict_eta(object, newdata, ids, re_formula)
  n <- ncol(eta[[1]])
  w <- if (!is.null(weights)) check_weights(weights, n)
       else if (is.null(newdata)) object$weights else rep(1, n)
  family_simulate(object$family, eta, aux_subset(object, ids),
                  object$response, w)
}
