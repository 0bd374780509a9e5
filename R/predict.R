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
# With `forests = TRUE`, one per forest instead: a fit with varying
# coefficients has a forest per coefficient function.
predict_eta <- function(object, newdata = NULL, ids = select_draws(object),
                        re_formula = NULL, allow_new_levels = FALSE, forests = FALSE) {
  data <- if (!is.null(newdata)) as_newdata(object, newdata)
  eta <- forest_eta(object, data, ids, re_formula, allow_new_levels)
  if (forests) eta else family_eta(object, eta, ids, data)
}

forest_eta <- function(object, data, ids, re_formula, allow_new_levels) {
  use <- random_terms_used(object, re_formula)
  check_flag(allow_new_levels, "allow_new_levels")
  if (is.null(data)) {
    eta <- training_eta(object, ids)
    if (!all(use)) {
      eta <- shift_random_intercepts(object, eta, object$group_codes, ids, -1, which = !use)
    }
    return(eta)
  }
  eta <- population_eta(object, data, ids)
  if (any(use)) {
    codes <- lapply(object$groups, function(g) {
      match(group_labels(g$label, data, object$model$env), g$levels)
    })
    if (!allow_new_levels) check_known_levels(object, data, codes, use)
    eta <- shift_random_intercepts(object, eta, codes, ids, 1, data, which = use)
  }
  eta
}

# Which grouping factors' intercepts a prediction includes: all for NULL,
# none for NA or ~ 0, those named in a formula of `(1 | g)` terms otherwise.
random_terms_used <- function(object, re_formula) {
  labels <- names(object$groups) %||% character()
  if (is.null(re_formula)) return(rep(TRUE, length(labels)))
  if (length(re_formula) == 1L && !is.language(re_formula) && is.na(re_formula)) {
    return(rep(FALSE, length(labels)))
  }
  if (inherits(re_formula, "formula") && length(re_formula) == 2L) {
    rhs <- re_formula[[2]]
    if (identical(rhs, 0) || identical(rhs, 0L)) return(rep(FALSE, length(labels)))
    parts <- split_bars(rhs)
    wanted <- unique(unlist(lapply(parts$bars, bar_groups)))
    unknown <- setdiff(wanted, labels)
    if (length(unknown) || length(parts$fixed) > 1L ||
        (length(parts$fixed) == 1L && !identical(parts$fixed[[1]], 1))) {
      abort("`re_formula` may only name the model's random intercepts (",
            if (length(labels)) paste0("`(1 | ", labels, ")`", collapse = ", ") else "none",
            ").")
    }
    return(labels %in% wanted)
  }
  abort("`re_formula` must be NULL (all random intercepts), NA or ~ 0 (none), or a ",
        "one-sided formula of the random intercepts to include, such as ~ (1 | g).")
}

check_known_levels <- function(object, data, codes, use) {
  for (j in seq_along(codes)[use]) {
    g <- group_labels(object$groups[[j]]$label, data, object$model$env)
    unseen <- unique(g[is.na(codes[[j]]) & !is.na(g)])
    if (length(unseen)) {
      abort("Level(s) ", paste0("'", utils::head(unseen, 5), "'", collapse = ", "),
            " of grouping factor `", object$groups[[j]]$label, "` were not in the fitted data. ",
            "Set `allow_new_levels = TRUE` to draw their random intercepts from the ",
            "fitted distribution, or `re_formula = NA` to leave random intercepts out.")
    }
  }
}

# New data as a data frame; a fit made from a predictor matrix also takes a
# matrix with the training columns in their order.
as_newdata <- function(object, newdata) {
  xy <- object$xy
  if (!is.null(xy) && (is.matrix(newdata) || is.data.frame(newdata)) &&
      !all(xy$columns %in% names(as.data.frame(newdata)))) {
    newdata <- xy_predictors(newdata, xy)
  }
  data <- check_data(newdata)
  check_known_variables(lapply(object$model$formulas, function(f) f[-2]), data)
  data
}

# Predictors at the training rows: the sampler's own draws when the fit kept
# them, otherwise the stored forests replayed there with the training
# offsets and random intercepts.
training_eta <- function(object, ids) {
  if (!is.null(object$chains[[1]]$eta)) {
    return(lapply(eta_draws(object), draw_rows, ids))
  }
  check_trees(object, "at its training data")
  eta <- forest_sums(object, design_frame(object, object$frame), ids)
  for (k in seq_along(eta)) eta[[k]] <- eta[[k]] + rep(object$offset[k, ], each = nrow(eta[[k]]))
  shift_random_intercepts(object, eta, object$group_codes, ids, 1)
}

# Forests plus offsets at new data, without random intercepts. Predictions
# made during the fit at its `test` data stand in for the forests there.
population_eta <- function(object, data, ids) {
  model <- object$model
  if (is_test_data(object, data)) {
    eta <- lapply(test_sums(object), draw_rows, ids)
  } else {
    check_trees(object, "at new data")
    frame <- if (length(model$variables)) model_frame(model, data) else NULL
    eta <- forest_sums(object, design_frame(object, frame, nrow(data)), ids)
  }
  offsets <- model_offsets(model, data)
  for (k in seq_along(eta)) {
    # column j gets offset j; rep() builds the matrix of offsets directly, where
    # sweep() would permute it into place
    eta[[k]] <- eta[[k]] + rep(object$base_offset[k] + offsets[, k], each = nrow(eta[[k]]))
  }
  eta
}

design_frame <- function(object, frame, n = nrow(frame)) {
  if (length(object$model$variables)) frame else empty_design_frame(n)
}

is_test_data <- function(object, data) {
  !is.null(object$test) && identical(data, object$test$data)
}

test_sums <- function(object) {
  K <- num_forests(object)
  lapply(seq_len(K), function(k) stack_rows(lapply(object$chains, function(ch) ch$test[[k]])))
}

check_trees <- function(object, where) {
  if (is.null(object$chains[[1]]$forest_flat)) {
    abort("This fit kept no trees (`keep_trees = FALSE`), so it cannot predict ", where,
          ". It predicts at the `test` data given to sylvanix()",
          if (!is.null(object$chains[[1]]$eta)) " and at its training data", "; refit with ",
          "`keep_trees = TRUE` to predict elsewhere.")
  }
}

# Sum of every forest's trees at a frame of evaluated model variables, for
# the draws `ids` (one draws x rows matrix per predictor), chain by chain
# because each chain stores its own forests.
forest_sums <- function(object, frame, ids) {
  m <- apply_design(object$design, frame)
  chain <- chain_ids(object)[ids]
  iter <- sequence(draws_per_chain(object))[ids]
  K <- num_forests(object)
  per_chain <- lapply(unique(chain), function(c) {
    native_predict(object$chains[[c]], m$X, m$Xcat, iter[chain == c],
                   object$settings$soft, object$settings$gate)
  })
  # Draws taken chain after chain (the usual case) stack in that order.
  if (length(per_chain) && !is.unsorted(chain)) {
    return(lapply(seq_len(K), function(k) do.call(rbind, lapply(per_chain, `[[`, k))))
  }
  out <- lapply(seq_len(K), function(k) matrix(0, length(ids), nrow(frame)))
  for (i in seq_along(per_chain)) {
    rows <- which(chain == unique(chain)[i])
    for (k in seq_len(K)) out[[k]][rows, ] <- per_chain[[i]][[k]]
  }
  out
}

# Adds (sign 1) or removes (sign -1) the random intercepts of the draws `ids`.
# `codes` holds, per grouping factor, each observation's level (1-based, NA
# when missing or unseen). When adding for new data, a level not seen in the
# fit draws a fresh effect from its group's distribution in each draw (the
# prediction for a new group); a missing level adds nothing.
shift_random_intercepts <- function(object, eta, codes, ids, sign, data = NULL,
                                    which = rep(TRUE, length(object$groups))) {
  groups <- object$groups
  starts <- cumsum(c(0L, vapply(groups, function(g) length(g$levels), 0L)))
  for (j in seq_along(groups)[which]) {
    code <- codes[[j]]
    known <- which(!is.na(code))
    fresh <- character()
    if (!is.null(data)) {
      g <- group_labels(groups[[j]]$label, data, object$model$env)
      fresh <- unique(g[is.na(code) & !is.na(g)])
    }
    for (k in seq_along(eta)) {
      # Forests of varying coefficients carry no random intercepts.
      if (!NCOL(object$chains[[1]]$ranef[[k]])) next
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

# Auxiliary draws `ids`, carrying the stored mixture of those draws as the
# attribute "mixture" when the family stores one.
aux_subset <- function(object, ids) {
  aux <- aux_draws(object)
  if (is.null(aux)) return(NULL)
  out <- draw_rows(aux, ids)
  mix <- mixture_states(object)
  if (!is.null(mix)) attr(out, "mixture") <- mix[ids]
  out
}

# Rows `ids` of a draws matrix; all of them in order is the matrix itself,
# not a copy (at thousands of draws and observations a copy is 100s of MB).
draw_rows <- function(m, ids) {
  if (length(ids) == nrow(m) && all(ids == seq_along(ids))) m else m[ids, , drop = FALSE]
}

# Summaries in brms' layout: per observation the posterior mean (median with
# `robust`), standard deviation (MAD) and quantiles, as columns Estimate,
# Est.Error, Q2.5, Q97.5; an array draws x observations x J becomes
# observations x statistics x J.
summarise_predictions <- function(x, robust = FALSE, probs = c(0.025, 0.975)) {
  if (length(dim(x)) == 3L) {
    out <- vapply(seq_len(dim(x)[3]), function(j) summarise_predictions(x[, , j], robust, probs),
                  matrix(0, dim(x)[2], 2L + length(probs)))
    out <- array(out, c(dim(x)[2], 2L + length(probs), dim(x)[3]))
    dimnames(out) <- list(NULL, summary_columns(probs), dimnames(x)[[3]])
    return(out)
  }
  x <- matrix(x, ncol = NCOL(x))
  centre <- if (robust) apply(x, 2, stats::median) else colMeans(x)
  spread <- apply(x, 2, if (robust) stats::mad else stats::sd)
  q <- apply(x, 2, stats::quantile, probs = probs, names = FALSE)
  out <- cbind(centre, spread, t(matrix(q, nrow = length(probs))))
  dimnames(out) <- list(NULL, summary_columns(probs))
  out
}

summary_columns <- function(probs) c("Estimate", "Est.Error", paste0("Q", probs * 100))

check_probs <- function(probs) {
  if (!is.numeric(probs) || !length(probs) || anyNA(probs) || any(probs < 0 | probs > 1)) {
    abort("`probs` must be probabilities between 0 and 1, such as c(0.025, 0.975).")
  }
  probs
}

check_summary_args <- function(summary, robust, probs) {
  check_flag(summary, "summary")
  check_flag(robust, "robust")
  check_probs(probs)
}

#' Posterior predictive distribution of a sylvanix fit
#'
#' `predict()` follows brms: it summarises draws of new responses from the
#' posterior predictive distribution (the expected value plus the noise of
#' the family), so its intervals are prediction intervals that should cover
#' about the stated share of new observations. For the expected value (the
#' regression function) use [fitted.sylvanix()]; for the draws themselves,
#' [posterior_predict()] or `summary = FALSE`.
#'
#' Predictions at new data use the stored forests with the fit's data
#' preparation: new values of numeric variables are placed by the training
#' distribution, and factor levels not seen in the fit and missing values are
#' routed as missing (with a warning for unseen levels). Random intercepts of
#' known groups are added; a group not seen in the fit is an error unless
#' `allow_new_levels = TRUE`, which draws its intercept from the fitted
#' distribution of its grouping factor in every draw.
#'
#' @param object A fitted [sylvanix()] model.
#' @param newdata A data frame (or, for a fit by [sylvanix_xy()], a
#'   predictor matrix); `NULL` predicts at the training data. The data given
#'   as `test` to [sylvanix()] are predicted from the draws made during the
#'   fit, which also works when the fit kept no trees.
#' @param re_formula Random intercepts to include: `NULL` all, `NA` or `~ 0`
#'   none, or a formula such as `~ (1 | g)` naming some of them.
#' @param allow_new_levels Allow levels of grouping factors that the fit did
#'   not see (their intercepts are drawn from the fitted distribution).
#' @param ndraws Use this many posterior draws, spread evenly over the chains;
#'   `NULL` uses all.
#' @param summary Summarise the draws per observation (`TRUE`) or return them.
#' @param robust Summarise by the median and median absolute deviation
#'   instead of the mean and standard deviation.
#' @param probs Probabilities of the quantiles in the summary.
#' @param weights Numbers of trials (binomial) or precision weights
#'   (Gaussian) of the predicted observations; the fit's weights at the
#'   training data and 1 at new data when not given.
#' @param ... Only `type` naming one of the family's own prediction types
#'   (such as `"survival"`, `"median"` or `"hazard"` of the survival
#'   families) with that type's arguments, which hands the call to
#'   [fitted.sylvanix()]; anything else is an error, to catch misspelt
#'   arguments.
#' @return With `summary = TRUE` a matrix with one row per observation and
#'   columns `Estimate`, `Est.Error` and one per probability (`Q2.5`,
#'   `Q97.5`); for categorical responses, one column per category with the
#'   predicted probability of that category, `P(Y = level)`. With
#'   `summary = FALSE`, a draws x observations matrix of simulated
#'   responses (proportions of successes for binomial data, category numbers
#'   for categorical ones).
#' @seealso [fitted.sylvanix()] for the expected value, [posterior_predict()],
#'   [predictive_interval()].
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' nd <- data.frame(wt = 3, hp = c(100, 200))
#' predict(fit, newdata = nd)   # new cars' mpg: 95% prediction intervals
#' fitted(fit, newdata = nd)    # their expected mpg: 95% credible intervals
#' }
#' @export
predict.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                             allow_new_levels = FALSE, ndraws = NULL, summary = TRUE,
                             robust = FALSE, probs = c(0.025, 0.975), weights = NULL, ...) {
  dots <- list(...)
  if (is_family_type(object$family, dots$type)) {
    if (!is.null(weights)) abort("`weights` are not used by `type = \"", dots$type, "\"`.")
    return(fitted.sylvanix(object, newdata, re_formula, allow_new_levels, ndraws = ndraws,
                           summary = summary, robust = robust, probs = probs, ...))
  }
  refuse_dots(..., hints = c(
    type = paste("predict() simulates new responses; for the expected value or the additive",
                 "predictors use fitted(fit, type = \"response\" or \"link\")."),
    prob = "Give the quantiles as `probs`, e.g. probs = c(0.05, 0.95)."))
  check_summary_args(summary, robust, probs)
  draws <- posterior_predict.sylvanix(object, newdata, re_formula, allow_new_levels,
                                      ndraws, weights)
  if (!summary) return(draws)
  if (family_is_categorical(object$family)) {
    levels <- object$response$levels
    out <- vapply(seq_along(levels), function(j) colMeans(draws == j), numeric(ncol(draws)))
    out <- matrix(out, ncol = length(levels))
    dimnames(out) <- list(NULL, paste0("P(Y = ", levels, ")"))
    return(out)
  }
  summarise_predictions(draws, robust, probs)
}
