# Zero-inflated counts: two predictors, the log mean of the counts (`mu`)
# and the logit of the probability of a structural zero (`zi`), with Poisson
# or negative binomial counts.

#' @rdname sylvanix_families
#' @details
#' * `zero_inflated_poisson()`, `zero_inflated_negbinomial()`: two
#'   predictors, the log mean of the counts (`mu`) and the logit of the
#'   probability of an extra zero (`zi`). Besides the mean count,
#'   [fitted()][fitted.sylvanix] offers `type = "zero_inflation"`, the
#'   probability of a structural zero, and `type = "structural_zero"` with
#'   the observed counts as `y` (for the training data `y = fit$y`): the
#'   posterior probability that each observed zero is structural rather
#'   than a zero count (0 for positive counts).
#' @export
zero_inflated_poisson <- function() {
  new_family("zero_inflated_poisson", "zip", "log", predictors = c("mu", "zi"))
}

#' @rdname sylvanix_families
#' @export
zero_inflated_negbinomial <- function(theta_prior = c(0.01, 0.01)) {
  new_family("zero_inflated_negbinomial", "zinb", "log", predictors = c("mu", "zi"),
             options = list(prior = gamma_prior(theta_prior, "theta_prior")))
}

# Starts from the mean of the positive counts and the share of zeros beyond
# what that mean's Poisson law gives.
zero_inflated_setup <- function(fam, y, w, info) {
  eps <- edge_prob(y)
  pos <- if (any(y > 0)) wmean(y[y > 0], w[y > 0]) else eps
  p0 <- wmean(as.numeric(y == 0), w)
  excess <- clamp((p0 - exp(-pos)) / max(1 - exp(-pos), eps), 0.05, 0.95)
  spec <- if (fam$core == "zinb") {
    aux_gamma_spec("theta", fam$options$prior, size_guess(y[y > 0], w[y > 0]))
  } else list()
  list(spec = spec, offset = c(log(max(pos, eps)), stats::qlogis(excess)),
       scale = c(count_scale(y), link_scale[["logit"]]))
}

zero_inflated_response <- function(fam, y, w) {
  out <- count_response(fam, y, w)
  if (!any(out$y == 0 & out$w > 0)) {
    warn("The response has no zeros, so the data say nothing about the zero-inflation ",
         "part of the ", fam$family, " family: its probability is left to its prior. ",
         "Fit ", if (fam$core == "zip") "poisson()" else "negbinomial()", " instead.")
  }
  out
}

zero_inflated_mean <- function(fam, eta, aux, info) exp(eta[[1]]) * stats::plogis(-eta[[2]])

# The probability that a zero is structural rather than a zero count, given
# the observed counts `y` (0 for positive counts).
structural_zero_prob <- function(fam, eta, aux, info, y = NULL, ...) {
  if (is.null(y) || !is.numeric(y) || length(y) != ncol(eta[[1]])) {
    abort("`type = \"structural_zero\"` needs the observed counts as `y`, one per row ",
          "predicted (", ncol(eta[[1]]), "): for the training data, `y = fit$y`.")
  }
  mu <- exp(eta[[1]])
  p0 <- if (fam$core == "zip") exp(-mu) else {
    theta <- aux_column(aux, "theta")
    exp(theta * (log(theta) - log(mu + theta)))
  }
  pi <- stats::plogis(eta[[2]])
  zero <- matrix(y == 0, nrow(mu), ncol(mu), byrow = TRUE)
  ifelse(zero, pi / (pi + (1 - pi) * p0), 0)
}

zero_inflated_types <- list(
  zero_inflation = function(fam, eta, aux, info, ...) stats::plogis(eta[[2]]),
  structural_zero = structural_zero_prob
)

zero_inflated_simulate <- function(fam, eta, aux, info, w) {
  e <- eta[[1]]
  N <- length(e)
  counts <- if (fam$core == "zip") stats::rpois(N, exp(e))
    else stats::rnbinom(N, size = aux_column(aux, "theta"), mu = exp(e))
  matrix(counts * (stats::runif(N) >= stats::plogis(eta[[2]])), nrow(e), ncol(e))
}

register_family("zero_inflated_poisson", response = zero_inflated_response,
                setup = zero_inflated_setup, mean = zero_inflated_mean,
                simulate = zero_inflated_simulate, types = zero_inflated_types,
                augment = TRUE, augment_refusal = refuse_unless_unit_weights,
                discrete = TRUE)

register_family("zero_inflated_negbinomial", response = zero_inflated_response,
                setup = zero_inflated_setup, mean = zero_inflated_mean,
                simulate = zero_inflated_simulate, types = zero_inflated_types,
                augment = TRUE, augment_refusal = refuse_unless_unit_weights,
                discrete = TRUE)
