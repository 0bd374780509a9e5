# Zero-inflated counts: two predictors, the log mean of the counts (`mu`)
# and the logit of the probability of a structural zero (`zi`), with Poisson
# or negative binomial counts.

#' @rdname sylvanix_families
#' @details
#' * `zero_inflated_poisson()`, `zero_inflated_negbinomial()`: two
#'   predictors, the log mean of the counts (`mu`) and the logit of the
#'   probability of an extra zero (`zi`).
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

zero_inflated_mean <- function(fam, eta, aux, info) exp(eta[[1]]) * stats::plogis(-eta[[2]])

zero_inflated_simulate <- function(fam, eta, aux, info, w) {
  e <- eta[[1]]
  N <- length(e)
  counts <- if (fam$core == "zip") stats::rpois(N, exp(e))
    else stats::rnbinom(N, size = aux_column(aux, "theta"), mu = exp(e))
  matrix(counts * (stats::runif(N) >= stats::plogis(eta[[2]])), nrow(e), ncol(e))
}

register_family("zero_inflated_poisson", response = count_response,
                setup = zero_inflated_setup, mean = zero_inflated_mean,
                simulate = zero_inflated_simulate, augment = TRUE, discrete = TRUE)

register_family("zero_inflated_negbinomial", response = count_response,
                setup = zero_inflated_setup, mean = zero_inflated_mean,
                simulate = zero_inflated_simulate, augment = TRUE, discrete = TRUE)
