# Pointwise log-likelihood and the information criteria built on it.

#' Pointwise log-likelihood, PSIS-LOO and WAIC
#'
#' `log_lik()` evaluates the log density of every observation at every kept
#' draw with the family of the fit (its plain form, also when the fit used a
#' data-augmentation variant). `loo()` and `waic()` pass it to the loo
#' package, with the chain of every draw for the relative efficiency of the
#' importance sampling.
#'
#' @param object,x A fitted [sylvanix()] model.
#' @param newdata Optional data frame with the response, to evaluate the
#'   log-likelihood of new observations.
#' @param ... Passed on to [loo::loo()] or [loo::waic()].
#' @return `log_lik()`: a draws x observations matrix. `loo()` and `waic()`:
#'   the loo package's objects.
#' @name sylvanix-loo
#' @importFrom loo loo waic
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' dim(log_lik(fit))
#' loo(fit)
#' }
NULL

#' @rdname sylvanix-loo
#' @export
log_lik.sylvanix <- function(object, newdata = NULL, ...) {
  ids <- select_draws(object)
  if (is.null(newdata)) {
    y <- object$y
    w <- object$weights
    eta <- eta_draws(object)
  } else {
    newdata <- check_data(newdata)
    first <- object$model$formulas[[1]]
    y_raw <- eval(first[[2]], newdata, object$model$env)
    resp <- family_response(object$family, y_raw, rep(1, NROW(y_raw)))
    if (!is.null(object$response$levels) && !is.null(resp$info$levels) &&
        !identical(resp$info$levels, object$response$levels)) {
      lev <- as.character(y_raw)
      resp$y <- match(lev, object$response$levels) - 1
      if (anyNA(resp$y)) abort("The response in `newdata` has categories the fit did not see.")
    }
    y <- resp$y
    w <- resp$w
    eta <- predict_eta(object, newdata, ids)
  }
  aux <- aux_subset(object, ids)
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
loo.sylvanix <- function(x, ...) {
  ll <- log_lik.sylvanix(x)
  r_eff <- loo::relative_eff(exp(ll), chain_id = chain_ids(x))
  loo::loo(ll, r_eff = r_eff, ...)
}

#' @rdname sylvanix-loo
#' @export
waic.sylvanix <- function(x, ...) {
  loo::waic(log_lik.sylvanix(x), ...)
}
