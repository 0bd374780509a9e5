# Pointwise log-likelihood and the information criteria built on it.

#' Pointwise log-likelihood, PSIS-LOO and WAIC
#'
#' `log_lik()` evaluates the log density of every observation at every kept
#' draw with the family of the fit (its plain form, also when the fit used a
#' data-augmentation variant). `loo()` and `waic()` compute the loo
#' package's criteria from it natively, with the same figures, warnings and
#' objects as [loo::loo()] and [loo::waic()] give for the matrix; `loo()`
#' takes the chain of every draw for the relative efficiency of the
#' importance sampling. Given several fits, as in brms, they return each
#' fit's criterion and the comparison by [loo::loo_compare()];
#' `loo_compare(fit1, fit2)` gives the comparison alone.
#'
#' @param object,x A fitted [sylvanix()] model.
#' @param newdata Optional data frame with the response, to evaluate the
#'   log-likelihood of new observations.
#' @inheritParams predict.sylvanix
#' @param ... `log_lik()`: not used. `loo()`, `waic()`, `loo_compare()`:
#'   further fits to compare, to the same data.
#' @param save_psis,cores `loo()` computes PSIS-LOO natively, with the loo
#'   package's algorithm and the same results (seconds where [loo::loo()]
#'   takes minutes at tens of thousands of observations). `save_psis = TRUE`
#'   keeps the smoothed weights by going through [loo::loo()] instead, on
#'   `cores` cores.
#' @return `log_lik()`: a draws x observations matrix. `loo()` and `waic()`
#'   of one fit: the loo package's objects; of several, a list of class
#'   `"sylvanix_loo_list"` with the criteria (`loos`) and their comparison
#'   (`diffs`).
#' @name sylvanix-loo
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' fit2 <- sylvanix(mpg ~ wt, data = mtcars, num_trees = 20, chains = 2,
#'                  warmup = 100, draws = 100, seed = 1)
#' dim(log_lik(fit))
#' loo(fit, fit2)
#' }
NULL

#' @rdname sylvanix-loo
#' @exportS3Method rstantools::log_lik sylvanix
log_lik.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                             allow_new_levels = FALSE, ndraws = NULL, ...) {
  refuse_dots(...)
  ids <- select_draws(object, ndraws)
  if (is.null(newdata)) {
    y <- object$y
    w <- object$weights
    info <- object$response
  } else {
    resp <- observed_response(object, newdata)
    y <- resp$y
    w <- resp$w
    info <- utils::modifyList(object$response, resp$info)
  }
  # The chains' own predictors serve as they are when they are the family's
  # predictors (no varying coefficients, no pinned auxiliary predictors) and
  # the core's log density reads them (directly, or through a family's
  # log-likelihood that takes them so).
  handler <- family_handler(object$family)
  eta <- if (is.null(newdata) && is.null(ndraws) && is.null(re_formula) &&
             !is.null(object$chains[[1]]$eta) && is.null(object$varying) &&
             family_num_pinned(object$family) == 0L &&
             (is.null(handler$log_lik) || handler$log_lik_parts)) {
    check_flag(allow_new_levels, "allow_new_levels")
    # the chains' own predictors, read in place rather than stacked
    lapply(seq_len(num_forests(object)), function(k) lapply(object$chains, function(ch) ch$eta[[k]]))
  } else {
    predict_eta(object, newdata, ids, re_formula, allow_new_levels)
  }
  aux <- aux_subset(object, ids)
  eta <- with_pinned_predictors(object$family, eta, aux)
  if (is.null(aux)) aux <- matrix(0, length(ids), 0)
  out <- family_log_lik(object$family, y, w, eta, aux, info, object$native)
  dimnames(out) <- NULL
  out
}

#' @rdname sylvanix-loo
#' @exportS3Method loo::loo sylvanix
loo.sylvanix <- function(x, ..., save_psis = FALSE, cores = getOption("mc.cores", 1)) {
  criterion_of_fits(x, list(...), fit_names(substitute(x), substitute(list(...))),
                    function(fit) psis_loo(fit, save_psis, cores))
}

#' @rdname sylvanix-loo
#' @exportS3Method loo::waic sylvanix
waic.sylvanix <- function(x, ...) {
  criterion_of_fits(x, list(...), fit_names(substitute(x), substitute(list(...))),
                    function(fit) waic_object(log_lik.sylvanix(fit)))
}

#' @rdname sylvanix-loo
#' @exportS3Method loo::loo_compare sylvanix
loo_compare.sylvanix <- function(x, ...) {
  out <- criterion_of_fits(x, list(...), fit_names(substitute(x), substitute(list(...))),
                           function(fit) psis_loo(fit, FALSE, getOption("mc.cores", 1)))
  if (!inherits(out, "sylvanix_loo_list")) abort("`loo_compare()` needs at least two fits.")
  out$diffs
}

psis_loo <- function(fit, save_psis, cores) {
  ll <- log_lik.sylvanix(fit)
  per_chain <- draws_per_chain(fit)
  if (save_psis || any(per_chain != per_chain[1])) {
    r_eff <- loo::relative_eff(exp(ll), chain_id = chain_ids(fit), cores = cores)
    return(loo::loo(ll, r_eff = r_eff, save_psis = save_psis, cores = cores))
  }
  psis_loo_object(sylvanix_psis_loo(ll, length(per_chain)), dim(ll))
}

# The loo package's "psis_loo" object from the native pointwise figures: the
# same components, estimates and warnings as loo::loo() gives for the matrix
# (loo() computes them one observation at a time in R, minutes at n = 20,000).
psis_loo_object <- function(pw, dims) {
  if (pw$short_tail) {
    warn("Not enough tail samples to fit the generalized Pareto distribution; ",
         "the importance ratios were left unsmoothed.")
  }
  if (pw$equal_tail) {
    warn("Can't fit generalized Pareto distribution because all tail values are the same.")
  }
  pointwise <- cbind(elpd_loo = pw$elpd_loo, mcse_elpd_loo = pw$mcse_elpd_loo,
                     p_loo = pw$p_loo, looic = -2 * pw$elpd_loo,
                     influence_pareto_k = pw$pareto_k)
  k <- pw$pareto_k
  if (any(k > 0.7)) {
    warn("Some Pareto k diagnostic values are too high. See help('pareto-k-diagnostic') for details.")
  } else if (any(k > 0.5)) {
    warn("Some Pareto k diagnostic values are slightly high. See help('pareto-k-diagnostic') for details.")
  }
  criterion_object(pointwise, c("elpd_loo", "p_loo", "looic"),
                   list(diagnostics = list(pareto_k = k, n_eff = pw$n_eff), psis_object = NULL),
                   dims, c("psis_loo", "importance_sampling_loo", "loo"))
}

# The loo package's "waic" object, computed natively from the log-likelihood
# read in place (loo::waic() takes about twice the CPU and working memory of
# half the matrix).
waic_object <- function(ll) {
  pw <- sylvanix_waic(ll)
  pointwise <- cbind(elpd_waic = pw$elpd_waic, p_waic = pw$p_waic, waic = -2 * pw$elpd_waic)
  high <- pw$p_waic > 0.4
  if (any(high)) {
    warn("\n", sum(high), " (", format(round(100 * mean(high), 1), nsmall = 1),
         "%) p_waic estimates greater than 0.4. We recommend trying loo instead.")
  }
  criterion_object(pointwise, colnames(pointwise), NULL, dim(ll), c("waic", "loo"))
}

# The loo package's layout: estimates (sum and standard error) of the
# `summed` pointwise columns, the pointwise table, `extra` components, and
# the estimates again under their old names.
criterion_object <- function(pointwise, summed, extra, dims, class) {
  totals <- pointwise[, summed, drop = FALSE]
  estimates <- cbind(Estimate = colSums(totals),
                     SE = sqrt(nrow(totals) * apply(totals, 2, stats::var)))
  out <- c(list(estimates = estimates, pointwise = pointwise), extra)
  out <- c(out, stats::setNames(as.list(estimates), c(summed, paste0("se_", summed))))
  structure(out, dims = dims, class = class)
}

# Names of the fits as the user wrote them, for the comparison's rows.
fit_names <- function(first, rest) {
  c(deparse1(first), vapply(as.list(rest)[-1], deparse1, ""))
}

criterion_of_fits <- function(x, others, names, criterion) {
  fits <- c(list(x), others)
  named <- names(others) %||% rep("", length(others))
  if (any(nzchar(named)) || !all(vapply(others, inherits, FALSE, "sylvanix"))) {
    bad <- c(named[nzchar(named)], if (any(!nzchar(named))) "unnamed arguments that are not fits")
    abort("Unknown argument(s): ", paste(bad, collapse = ", "),
          ". Only sylvanix fits can be given beside the first, to compare them.")
  }
  if (length(fits) == 1L) return(criterion(x))
  if (length(unique(vapply(fits, nobs.sylvanix, 0L))) > 1L) {
    abort("The fits have different numbers of observations; compare fits to the same data.")
  }
  names <- make.unique(names)
  loos <- stats::setNames(lapply(fits, criterion), names)
  for (i in seq_along(loos)) attr(loos[[i]], "model_name") <- names[i]
  structure(list(loos = loos, diffs = loo::loo_compare(unname(loos))),
            class = "sylvanix_loo_list")
}

#' @export
print.sylvanix_loo_list <- function(x, ...) {
  for (nm in names(x$loos)) {
    cat("Output of model '", nm, "':\n", sep = "")
    print(x$loos[[nm]], ...)
    cat("\n")
  }
  cat("Model comparisons:\n")
  print(x$diffs, ...)
  invisible(x)
}
