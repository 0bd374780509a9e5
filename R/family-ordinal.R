# Ordered categories: category j (1..J) when a latent value eta + error falls
# between the cut-points cut(j-1) and cut(j), so that
# P(y <= j) = F(cut(j) - eta) with F the inverse link.

#' @rdname sylvanix_families
#' @details
#' * `ordinal()`: ordered categories through cut-points on a latent scale.
#' @param link `negbinomial()`, `tweedie()`, `Beta()`: link of the mean, a
#'   name known to [stats::make.link()], a `"link-glm"` object, or a function
#'   of the additive predictor returning the mean; a link other than the
#'   family's own (log, or logit for `Beta()`) is evaluated in R, once per
#'   block of observations. `ordinal()`: `"logit"`, `"probit"` or
#'   `"cloglog"`.
#' @param cut_alpha Ordinal and ordered beta: concentration of the Dirichlet
#'   prior on the category probabilities at the centre of the predictor,
#'   which is the prior of the cut-points (1, the default, is uniform; larger
#'   values pull the categories towards equal shares).
#' @export
ordinal <- function(link = c("logit", "probit", "cloglog"), cut_alpha = 1) {
  if (!is.character(link)) abort("The ordinal family takes a link name: \"logit\", \"probit\" or \"cloglog\".")
  new_family("ordinal", "ordinal", match.arg(link),
             options = list(cut_alpha = positive_number(cut_alpha, "cut_alpha")))
}

# Probabilities of the ordered categories, draws x observations x categories.
ordinal_probs <- function(eta, cuts, link) {
  D <- nrow(eta)
  J <- ncol(cuts) + 1L
  cdf <- array(1, c(D, ncol(eta), J))
  for (j in seq_len(J - 1L)) cdf[, , j] <- plink(cuts[, j] - eta, link)
  probs <- cdf
  for (j in seq_len(J)[-1]) probs[, , j] <- cdf[, , j] - cdf[, , j - 1L]
  probs
}

ordinal_mean <- function(fam, eta, aux, info) {
  cuts <- aux[, paste0("cut", seq_len(info$num_cat - 1L)), drop = FALSE]
  ordinal_probs(eta[[1]], cuts, fam$link)
}

register_family(
  "ordinal",
  response = category_response,
  # Cut-points start at the link's quantiles of the cumulative shares.
  setup = function(fam, y, w, info) {
    J <- info$num_cat
    cum <- clamp(cumsum(category_shares(y, w, J))[-J], 0.01, 0.99)
    cuts <- qlink(cum, fam$link)
    # Empty categories would give tied cut-points; keep them increasing.
    for (j in seq_along(cuts)[-1]) cuts[j] <- max(cuts[j], cuts[j - 1] + 0.05)
    list(spec = list(cut_prior = TRUE, cut_anchor = 0,
                     cut_alpha = fam$options$cut_alpha %||% 1,
                     update_cuts = TRUE, cuts = cuts, num_cat = J),
         offset = 0, scale = link_scale[[fam$link]])
  },
  mean = ordinal_mean,
  simulate = function(fam, eta, aux, info, w) {
    matrix(simulate_categories(ordinal_mean(fam, eta, aux, info)), nrow(eta[[1]]))
  },
  augment = TRUE,
  categorical = TRUE
)
