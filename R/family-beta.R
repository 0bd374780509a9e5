# Proportions with a logit mean mu and precision phi: Beta() for values
# strictly inside (0, 1), ordered_beta() for values in [0, 1] with exact 0s
# and 1s, which fall below the cut-point cut1 or above cut2 of the latent
# logit scale.

#' @rdname sylvanix_families
#' @details
#' * `Beta()`: proportions strictly between 0 and 1, logit mean, precision
#'   `phi`.
#' @param phi_prior Shape and rate of the Gamma prior on the dispersion or
#'   precision `phi`.
#' @export
Beta <- function(phi_prior = c(0.01, 0.01), link = "logit") {
  r_link <- as_r_link(link, "beta")
  new_family("beta", "beta", link_name(link, r_link, "beta"),
             options = list(prior = gamma_prior(phi_prior, "phi_prior"), r_link = r_link))
}

#' @rdname sylvanix_families
#' @details
#' * `ordered_beta()`: proportions in \[0, 1\] with exact 0s and 1s.
#' @export
ordered_beta <- function(phi_prior = c(0.01, 0.01), cut_alpha = 1) {
  new_family("ordered_beta", "ordbeta", "logit",
             options = list(prior = gamma_prior(phi_prior, "phi_prior"),
                            cut_alpha = positive_number(cut_alpha, "cut_alpha")))
}

rbeta_mean <- function(e, phi) stats::rbeta(length(e), stats::plogis(e) * phi,
                                             (1 - stats::plogis(e)) * phi)

register_family(
  "beta",
  response = function(fam, y, w) {
    y <- numeric_response(fam, y)
    check_support(all(y > 0 & y < 1), fam,
                  "a response strictly between 0 and 1 (ordered_beta() allows 0 and 1)")
    list(y = y, w = w, info = list())
  },
  setup = function(fam, y, w, info) {
    list(spec = aux_gamma_spec("phi", fam$options$prior, precision_guess(y, w)),
         offset = stats::qlogis(wmean(y, w)), scale = log_range_scale(stats::qlogis(y)))
  },
  mean = function(fam, eta, aux, info) stats::plogis(eta[[1]]),
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    matrix(rbeta_mean(e, aux_column(aux, "phi")), nrow(e), ncol(e))
  }
)

register_family(
  "ordered_beta",
  response = function(fam, y, w) {
    y <- numeric_response(fam, y)
    check_support(all(y >= 0 & y <= 1), fam, "a response between 0 and 1")
    list(y = y, w = w, info = list())
  },
  # Cut-points start where the shares of exact 0s and 1s put them around the
  # logit mean of the values in between.
  setup = function(fam, y, w, info) {
    mid <- y > 0 & y < 1
    centre <- stats::qlogis(clamp(if (any(mid)) wmean(y[mid], w[mid]) else 0.5, 0.01, 0.99))
    p0 <- clamp(wmean(as.numeric(y <= 0), w), 0.01, 0.45)
    p1 <- clamp(wmean(as.numeric(y >= 1), w), 0.01, 0.45)
    phi <- if (sum(mid) > 1) precision_guess(y[mid], w[mid]) else 2
    list(spec = c(list(cut_prior = TRUE, cut_anchor = centre,
                       cut_alpha = fam$options$cut_alpha %||% 1),
                  aux_gamma_spec("phi", fam$options$prior, phi),
                  list(cut2 = centre - stats::qlogis(p1), cut1 = centre + stats::qlogis(p0))),
         offset = centre,
         scale = if (sum(mid) > 1) log_range_scale(stats::qlogis(y[mid])) else 1)
  },
  mean = function(fam, eta, aux, info) {
    e <- eta[[1]]
    above1 <- stats::plogis(e - aux_column(aux, "cut1"))
    above2 <- stats::plogis(e - aux_column(aux, "cut2"))
    above2 + (above1 - above2) * stats::plogis(e)
  },
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    u <- stats::runif(length(e))
    p0 <- 1 - stats::plogis(e - aux_column(aux, "cut1"))
    p1 <- stats::plogis(e - aux_column(aux, "cut2"))
    draws <- ifelse(u < p0, 0, ifelse(u > 1 - p1, 1, rbeta_mean(e, aux_column(aux, "phi"))))
    matrix(draws, nrow(e), ncol(e))
  }
)
