# Unordered categories through the multinomial probit: the first category
# has utility 0, the other J - 1 have normal utilities around their additive
# predictors with a correlated error covariance Sigma (trace J - 1, which
# fixes the scale), and the category with the largest utility is observed.
# Class probabilities have no closed form; they are estimated per draw by
# simulating the utilities (mnp_probs()).

#' @rdname sylvanix_families
#' @details
#' * `multinomial_probit()`: unordered categories with correlated normal
#'   utilities, one predictor per category beyond the first (whose utility
#'   is 0). The error covariance of the utilities, scaled to trace J - 1, is
#'   estimated and reported as `sigma<r><c>`: the covariance of the
#'   utilities of categories r + 1 and c + 1 (counting the first category as
#'   1). Class probabilities are simulated: `num_sims` utility vectors per
#'   observation and draw (change it in a fit with
#'   `fit$family$options$num_sims <- 5000` for more precise probabilities).
#' @param nu Multinomial probit: degrees of freedom of the inverse-Wishart
#'   prior on the error covariance of the utilities (before it is scaled to
#'   trace J - 1); `NULL` takes J, the least that keeps the prior proper.
#' @param update_sigma Multinomial probit: estimate the error covariance;
#'   `FALSE` keeps independent utilities with unit variances.
#' @param num_sims Multinomial probit: simulated utility vectors per
#'   observation and draw behind class probabilities and the pointwise
#'   log-likelihood (`log_lik()`, `loo()`).
#' @param replicates Multinomial probit: simulated utility vectors per
#'   observation behind the log-likelihood the sampler records with each
#'   kept draw.
#' @export
multinomial_probit <- function(nu = NULL, update_sigma = TRUE, num_sims = 1000,
                               replicates = 100) {
  if (!is.null(nu) && !(is.numeric(nu) && length(nu) == 1L && is.finite(nu) && nu > 0)) {
    abort("`nu` must be NULL or a positive number.")
  }
  new_family("multinomial_probit", "mnp", "probit", predictors = character(),
             options = list(nu = nu, update_sigma = check_flag(update_sigma, "update_sigma"),
                            num_sims = check_whole(num_sims, "num_sims", 1),
                            replicates = check_whole(replicates, "replicates", 1)))
}

# Error covariances of the kept draws as the lower triangles mnp_probs()
# wants (one row per draw); with one utility the variance is 1.
mnp_sigma <- function(aux, K, D) {
  if (K == 1L) return(matrix(1, D, 1))
  names <- unlist(lapply(seq_len(K), function(r) paste0("sigma", r, seq_len(r))))
  aux[, vapply(names, function(nm) which(colnames(aux) == nm), 1L), drop = FALSE]
}

mnp_mean <- function(fam, eta, aux, info) {
  mnp_probs(eta, mnp_sigma(aux, length(eta), nrow(eta[[1]])), fam$options$num_sims)
}

register_family(
  "multinomial_probit",
  response = function(fam, y, w) category_response(fam, y, w, every_level = TRUE),
  predictors = function(fam, info) info$levels[-1],
  # Utilities start at the log-odds of the categories against the first,
  # shrunk by 1.8, the standard deviation of the difference of two Gumbel
  # errors that those log-odds assume against the probit's unit variance.
  setup = function(fam, y, w, info) {
    J <- info$num_cat
    props <- clamp(category_shares(y, w, J), edge_prob(y), 1)
    list(spec = list(replicates = fam$options$replicates,
                     update_sigma = fam$options$update_sigma,
                     nu = fam$options$nu %||% J, num_cat = J),
         offset = log(props[-1] / props[1]) / 1.8,
         scale = rep(link_scale[["probit"]], J - 1L))
  },
  num_trees = function(fam, K) rep(50L, K),
  mean = mnp_mean,
  # One simulated utility vector per draw and observation: its winner.
  simulate = function(fam, eta, aux, info, w) {
    one <- mnp_probs(eta, mnp_sigma(aux, length(eta), nrow(eta[[1]])), 1L)
    apply(one, 1:2, which.max)
  },
  log_lik = function(fam, y, w, eta, aux, info, native) {
    probs <- mnp_mean(fam, eta, aux, info)
    M <- fam$options$num_sims
    n <- length(y)
    observed <- probs[cbind(rep(seq_len(dim(probs)[1]), n),
                            rep(seq_len(n), each = dim(probs)[1]),
                            rep(y + 1, each = dim(probs)[1]))]
    # an unseen category counts half a simulation, as in the sampler's record
    ll <- log(pmax(observed, 0.5 / M))
    matrix(ll, nrow = dim(probs)[1]) * weight_matrix(w, eta[[1]])
  },
  categorical = TRUE
)
