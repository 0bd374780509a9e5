# Unordered categories: one additive predictor per category beyond the first
# (the baseline, whose predictor is 0), or one for every category when
# symmetric; the probabilities are the softmax of the predictors.

#' @rdname sylvanix_families
#' @details
#' * `multinomial()`: unordered categories, one predictor per category
#'   beyond the first (the baseline).
#' @param symmetric Multinomial: one predictor for every category instead of
#'   a baseline category.
#' @export
multinomial <- function(symmetric = FALSE) {
  new_family("multinomial", "multinomial", "logit", predictors = character(),
             options = list(symmetric = check_flag(symmetric, "symmetric")))
}

multinomial_probs <- function(eta, symmetric) {
  lin <- if (symmetric) eta else c(list(0 * eta[[1]]), eta)
  top <- Reduce(pmax, lin)
  expd <- lapply(lin, function(e) exp(e - top))
  total <- Reduce(`+`, expd)
  probs <- array(0, c(dim(eta[[1]]), length(lin)))
  for (j in seq_along(lin)) probs[, , j] <- expd[[j]] / total
  probs
}

multinomial_mean <- function(fam, eta, aux, info) {
  multinomial_probs(eta, isTRUE(fam$options$symmetric))
}

register_family(
  "multinomial",
  response = function(fam, y, w) category_response(fam, y, w, every_level = TRUE),
  predictors = function(fam, info) {
    lev <- info$levels %||% character()
    if (isTRUE(fam$options$symmetric)) lev else lev[-1]
  },
  setup = function(fam, y, w, info) {
    J <- info$num_cat
    props <- clamp(category_shares(y, w, J), edge_prob(y), 1)
    symmetric <- isTRUE(fam$options$symmetric)
    offset <- if (symmetric) log(props) - mean(log(props)) else log(props[-1] / props[1])
    list(spec = list(symmetric = symmetric, num_cat = J), offset = offset,
         scale = rep(link_scale[["logit"]], length(offset)))
  },
  num_trees = function(fam, K) rep(50L, K),
  mean = multinomial_mean,
  simulate = function(fam, eta, aux, info, w) {
    matrix(simulate_categories(multinomial_mean(fam, eta, aux, info)), nrow(eta[[1]]))
  },
  augment = TRUE,
  augment_refusal = function(fam, y, w) {
    if (any(w != 1)) "its Polya-Gamma weights need unit weights, and these data have other weights"
  },
  categorical = TRUE
)
