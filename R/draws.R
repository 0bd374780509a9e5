# Reading the kept draws of a fit. Draws are ordered chain after chain, as
# in every matrix these functions return.

draws_per_chain <- function(object) {
  check_fit(object)
  vapply(object$chains, function(ch) nrow(ch$loglik), 0L)
}

chain_ids <- function(object) rep(seq_along(object$chains), draws_per_chain(object))

num_forests <- function(object) as.integer(object$chains[[1]]$num_forest)

# Additive predictors at the training data: one draws x observations matrix
# per predictor.
eta_draws <- function(object) {
  K <- num_forests(object)
  lapply(seq_len(K), function(k) stack_rows(lapply(object$chains, function(ch) ch$eta[[k]])))
}

aux_draws <- function(object) {
  first <- object$chains[[1]]
  if (is.null(first$aux)) return(NULL)
  out <- stack_rows(lapply(object$chains, `[[`, "aux"))
  colnames(out) <- first$aux_names
  out
}

# Posterior draws of the model's scalar quantities, one matrix per chain
# (draws x variables): auxiliary parameters, leaf scales, random-intercept
# standard deviations and values, and the log-likelihood.
parameter_draws <- function(object, random_effects = TRUE) {
  check_fit(object)
  preds <- object$predictors
  K <- num_forests(object)
  suffix <- function(base) if (K == 1L) base else paste0(base, "[", preds[seq_len(K)], "]")
  lapply(object$chains, function(ch) {
    parts <- list()
    if (!is.null(ch$aux)) {
      parts$aux <- ch$aux
      colnames(parts$aux) <- ch$aux_names
    }
    parts$leaf <- ch$sigma_mu
    colnames(parts$leaf) <- suffix("leaf_sd")
    if (!is.null(ch$tau)) {
      labels <- names(object$groups)
      for (k in seq_along(ch$tau)) {
        if (!NCOL(ch$tau[[k]])) next
        sd_k <- ch$tau[[k]]
        colnames(sd_k) <- paste0("sd_", labels, if (K > 1L) paste0("[", preds[k], "]"))
        parts[[paste0("tau", k)]] <- sd_k
        if (random_effects) {
          r <- ch$ranef[[k]]
          colnames(r) <- ranef_names(object$groups, if (K > 1L) preds[k])
          parts[[paste0("r", k)]] <- r
        }
      }
    }
    parts$loglik <- ch$loglik
    colnames(parts$loglik) <- "loglik"
    do.call(cbind, unname(parts))
  })
}

ranef_names <- function(groups, predictor = NULL) {
  unlist(lapply(groups, function(g) {
    paste0("r_", g$label, "[", g$levels, if (!is.null(predictor)) paste0(",", predictor), "]")
  }), use.names = FALSE)
}

#' Posterior draws in the formats of the posterior package
#'
#' The auxiliary parameters of the family, the leaf standard deviation of
#' every forest (`leaf_sd`), the standard deviations (`sd_<group>`) and
#' values (`r_<group>[level]`) of random intercepts, and the log-likelihood
#' of every kept draw, by chain. These are methods for the generics of the
#' posterior package, which sylvanix does not load itself: they are
#' available once posterior is installed, e.g. as
#' `posterior::as_draws_df(fit)`.
#'
#' @param x A fitted [sylvanix()] model.
#' @param ... Not used.
#' @return A `draws_array` or `draws_df` (see the posterior package).
#' @examples
#' \donttest{
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                   warmup = 100, draws = 100, seed = 1)
#'   posterior::summarise_draws(posterior::as_draws_array(fit))
#' }
#' }
#' @name sylvanix-draws
NULL

#' @rdname sylvanix-draws
#' @exportS3Method posterior::as_draws_array sylvanix
as_draws_array.sylvanix <- function(x, ...) {
  refuse_dots(...)
  posterior::as_draws_array(as.array.sylvanix(x))
}

#' @rdname sylvanix-draws
#' @exportS3Method posterior::as_draws_df sylvanix
as_draws_df.sylvanix <- function(x, ...) posterior::as_draws_df(as_draws_array.sylvanix(x))

#' @rdname sylvanix-draws
#' @exportS3Method posterior::as_draws sylvanix
as_draws.sylvanix <- function(x, ...) as_draws_array.sylvanix(x)
