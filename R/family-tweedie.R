# Non-negative responses with exact zeros: the Tweedie compound
# Poisson-Gamma law with log mean mu, dispersion phi and power p in (1, 2)
# (variance phi * mu^p).

#' @rdname sylvanix_families
#' @details
#' * `tweedie()`: non-negative responses with exact zeros, log mean,
#'   dispersion `phi` and power between 1 and 2.
#' @param power Tweedie power: `NULL` estimates it (uniform prior on (1, 2)),
#'   a number fixes it.
#' @export
tweedie <- function(phi_prior = c(0.01, 0.01), power = NULL, link = "log") {
  if (!is.null(power) && !(is.numeric(power) && length(power) == 1L && power > 1 && power < 2)) {
    abort("`power` must be NULL or a number between 1 and 2.")
  }
  r_link <- as_r_link(link, "tweedie")
  new_family("tweedie", "tweedie", link_name(link, r_link, "tweedie"),
             options = list(prior = gamma_prior(phi_prior, "phi_prior"), power = power,
                            r_link = r_link))
}

# Compound Poisson-Gamma draws with mean mu, dispersion phi and power p.
rtweedie <- function(mu, phi, p) {
  n <- length(mu)
  phi <- rep_len(phi, n)
  p <- rep_len(p, n)
  lambda <- mu^(2 - p) / (phi * (2 - p))
  shape <- (2 - p) / (p - 1)
  scale <- phi * (p - 1) * mu^(p - 1)
  N <- stats::rpois(n, lambda)
  out <- numeric(n)
  pos <- N > 0
  out[pos] <- stats::rgamma(sum(pos), shape = N[pos] * shape[pos], scale = scale[pos])
  out
}

register_family(
  "tweedie",
  response = function(fam, y, w) {
    y <- numeric_response(fam, y)
    check_support(all(y >= 0), fam, "a non-negative response")
    list(y = y, w = w, info = list())
  },
  setup = function(fam, y, w, info) {
    prior <- fam$options$prior
    p <- fam$options$power %||% 1.5
    phi <- clamp(wsd(y, w)^2 / max(wmean(y, w), edge_prob(y))^p, 1e-3, 1e4)
    list(spec = list(update_power = is.null(fam$options$power), update_phi = TRUE,
                     phi_prior_rate = prior[2], phi_prior_shape = prior[1],
                     power = p, phi = phi),
         offset = log_mean_offset(y, w), scale = count_scale(y))
  },
  mean = function(fam, eta, aux, info) exp(eta[[1]]),
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    draws <- rtweedie(exp(e), aux_column(aux, "phi"), aux_column(aux, "power"))
    matrix(draws, nrow(e), ncol(e))
  }
)
