# Random intercepts and their standard deviations, for the generics of nlme
# that lme4 and brms users call.

#' Random intercepts and their standard deviations
#'
#' `ranef()` gives the posterior of every level's random intercept and
#' `VarCorr()` that of the standard deviation of each grouping factor's
#' intercepts (and of the residual standard deviation `sigma` for Gaussian
#' fits), in brms' layout. A family with several additive predictors has an
#' intercept per predictor: `Intercept` for the first and `<predictor>_Intercept`
#' for the others.
#'
#' @param object,x A fitted [sylvanix()] model.
#' @param summary Summarise the draws (`TRUE`) or return them.
#' @param robust Summarise by the median and median absolute deviation.
#' @param probs Probabilities of the quantiles in the summary.
#' @param groups Optional names of the grouping factors to return.
#' @param sigma Part of nlme's generic; must stay 1.
#' @param ... Not used.
#' @return `ranef()`: a list with one element per grouping factor, an array
#'   levels x statistics x intercepts (with `summary = FALSE`, draws x levels
#'   x intercepts). `VarCorr()`: a list with one element per grouping factor
#'   (and `residual__`), each a list whose `sd` is a matrix intercepts x
#'   statistics (with `summary = FALSE`, draws x intercepts).
#' @examples
#' \donttest{
#' d <- data.frame(g = rep(letters[1:6], 10), x = runif(60))
#' d$y <- d$x + c(a = -1, b = 0, c = 1, d = 0.5, e = -0.5, f = 0)[d$g] + rnorm(60, 0, 0.3)
#' fit <- sylvanix(y ~ x + (1 | g), data = d, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' ranef(fit)$g[, , "Intercept"]
#' VarCorr(fit)
#' }
#' @name sylvanix-ranef
NULL

#' @rdname sylvanix-ranef
#' @exportS3Method nlme::ranef sylvanix
ranef.sylvanix <- function(object, summary = TRUE, robust = FALSE,
                           probs = c(0.025, 0.975), groups = NULL, ...) {
  refuse_dots(...)
  check_summary_args(summary, robust, probs)
  labels <- chosen_groups(object, groups)
  starts <- cumsum(c(0L, vapply(object$groups, function(g) length(g$levels), 0L)))
  coefs <- intercept_names(object)
  out <- lapply(labels, function(label) {
    j <- match(label, names(object$groups))
    levels <- object$groups[[j]]$levels
    cols <- starts[j] + seq_along(levels)
    draws <- vapply(seq_along(coefs), function(k) {
      stack_rows(lapply(object$chains, function(ch) ch$ranef[[k]][, cols, drop = FALSE]))
    }, matrix(0, ndraws.sylvanix(object), length(levels)))
    draws <- array(draws, c(ndraws.sylvanix(object), length(levels), length(coefs)),
                   dimnames = list(NULL, levels, coefs))
    if (!summary) return(draws)
    s <- summarise_predictions(draws, robust, probs)
    dimnames(s)[[1]] <- levels
    s
  })
  stats::setNames(out, labels)
}

#' @rdname sylvanix-ranef
#' @exportS3Method nlme::VarCorr sylvanix
VarCorr.sylvanix <- function(x, sigma = 1, summary = TRUE, robust = FALSE,
                             probs = c(0.025, 0.975), ...) {
  refuse_dots(...)
  if (!identical(sigma, 1)) abort("`sigma` is not used by sylvanix fits; leave it at 1.")
  check_summary_args(summary, robust, probs)
  labels <- chosen_groups(x, NULL)
  coefs <- intercept_names(x)
  shape <- function(draws) {
    if (!summary) return(draws)
    s <- summarise_predictions(draws, robust, probs)
    rownames(s) <- colnames(draws)
    s
  }
  out <- lapply(seq_along(labels), function(j) {
    draws <- vapply(seq_along(coefs), function(k) {
      unlist(lapply(x$chains, function(ch) ch$tau[[k]][, j]))
    }, numeric(ndraws.sylvanix(x)))
    draws <- matrix(draws, ncol = length(coefs), dimnames = list(NULL, coefs))
    list(sd = shape(draws))
  })
  names(out) <- labels
  aux <- aux_draws(x)
  if (!is.null(aux) && "sigma" %in% colnames(aux)) {
    out$residual__ <- list(sd = shape(aux[, "sigma", drop = FALSE]))
  }
  out
}

chosen_groups <- function(object, groups) {
  labels <- names(object$groups)
  if (!length(labels)) {
    abort("The model has no random intercepts; add terms such as `(1 | g)` to the formula.")
  }
  if (is.null(groups)) return(labels)
  unknown <- setdiff(groups, labels)
  if (length(unknown)) {
    abort("Unknown grouping factor(s): ", paste0("`", unknown, "`", collapse = ", "),
          "; the model has ", paste0("`", labels, "`", collapse = ", "), ".")
  }
  groups
}

intercept_names <- function(object) {
  preds <- object$predictors[seq_len(num_forests(object))]
  c("Intercept", if (length(preds) > 1L) paste0(preds[-1], "_Intercept"))
}
