# Counts with a log mean: stats::poisson() and the negative binomial with a
# common size theta (variance mu + mu^2 / theta).

#' @rdname sylvanix_families
#' @details
#' * `negbinomial()`: counts, log mean, common size `theta`
#'   (variance `mu + mu^2 / theta`).
#' @param theta_prior Shape and rate of the Gamma prior on the size `theta`.
#' @export
negbinomial <- function(theta_prior = c(0.01, 0.01), link = "log") {
  r_link <- as_r_link(link, "negbin")
  new_family("negbinomial", "negbin", link_name(link, r_link, "negbin"),
             options = list(prior = gamma_prior(theta_prior, "theta_prior"), r_link = r_link))
}

register_family(
  "poisson",
  stats = "poisson",
  from_stats = function(family) stats_family_with_r_link(family, "poisson"),
  response = count_response,
  setup = function(fam, y, w, info) {
    list(spec = list(), offset = log_mean_offset(y, w), scale = count_scale(y))
  },
  mean = function(fam, eta, aux, info) exp(eta[[1]]),
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    matrix(stats::rpois(length(e), exp(e)), nrow(e), ncol(e))
  },
  discrete = TRUE
)

register_family(
  "negbinomial",
  response = count_response,
  setup = function(fam, y, w, info) {
    list(spec = aux_gamma_spec("theta", fam$options$prior, size_guess(y, w)),
         offset = log_mean_offset(y, w), scale = count_scale(y))
  },
  mean = function(fam, eta, aux, info) exp(eta[[1]]),
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    draws <- stats::rnbinom(length(e), size = aux_column(aux, "theta"), mu = exp(e))
    matrix(draws, nrow(e), ncol(e))
  },
  augment = TRUE,
  discrete = TRUE
)
