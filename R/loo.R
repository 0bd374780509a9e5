# Pointwise log-likelihood and the information criteria built on it.

#' Pointwise log-likelihood, PSIS-LOO and WAIC
#'
#' `log_lik()` evaluates the log density of every observation at every kept
#' draw with the family of the fit (its plain form, also when the fit used a
#' data-augmentation variant). `loo()` and `waic()` pass it to the loo
#' package, with the chain of every draw for the relative efficiency of the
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
#' @param save_psis,cores Passed on to [loo::loo()].
#' @return `log_lik()`: a draws x observations matrix. `loo()` and `waic()`
#'   of one fit: the loo package's objects; of several, a list of class
#'   `"sylvanix_loo_list"` with the criteria (`loos`) and their comparison
#'   (`diffs`).
#' @name sylvanix-loo
#' @importFrom loo loo waic loo_compare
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
#' @export
log_lik.sylvanix <- function(object, newdata = NULL, re_formula = NULL,
                             allow_new_levels = FALSE, ndraws = NULL, ...) {
  refuse_dots(...)
  ids <- select_draws(object, ndraws)
  if (is.null(newdata)) {
    y <- object$y
    w <- object$weights
  } else {
    resp <- observed_response(object, newdata)
    y <- resp$y
    w <- resp$w
  }
  eta <- predict_eta(object, newdata, ids, re_formula, allow_new_levels)
  aux <- aux_subset(object, ids)
  eta <- with_pinned_predictors(object$family, eta, aux)
  own <- family_handler(object$family)$loglik
  if (is.function(own)) {
    out <- own(object$family, y, w, eta, aux, object$response)
    dimnames(out) <- NULL
    return(out)
  }
  if (is.null(aux)) aux <- matrix(0, length(ids), 0)
  out <- native_logdens(object$native, y, w, eta, aux)
  dimnames(out) <- NULL
  out
}

#' @rdname sylvanix-loo
#' @export
loo.sylvanix <- function(x, ..., save_psis = FALSE, cores = getOption("mc.cores", 1)) {
  criterion_of_fits(x, list(...), fit_names(substitute(x), substitute(list(...))),
                    function(fit) psis_loo(fit, save_psis, cores))
}

#' @rdname sylvanix-loo
#' @export
waic.sylvanix <- function(x, ...) {
  criterion_of_fits(x, list(...), fit_names(substitute(x), substitute(list(...))),
                    function(fit) loo::waic(log_lik.sylvanix(fit)))
}

#' @rdname sylvanix-loo
#' @export
loo_compare.sylvanix <- function(x, ...) {
  out <- criterion_of_fits(x, list(...), fit_names(substitute(x), substitute(list(...))),
                           function(fit) psis_loo(fit, FALSE, getOption("mc.cores", 1)))
  if (!inherits(out, "sylvanix_loo_list")) abort("`loo_compare()` needs at least two fits.")
  out$diffs
}

psis_loo <- function(fit, save_psis, cores) {
  ll <- log_lik.sylvanix(fit)
  r_eff <- loo::relative_eff(exp(ll), chain_id = chain_ids(fit), cores = cores)
  loo::loo(ll, r_eff = r_eff, save_psis = save_psis, cores = cores)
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
