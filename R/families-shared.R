# Helpers that several family files share: support checks, links, starting
# values and prior scales, auxiliary draws and categorical responses.

check_support <- function(ok, fam, what) {
  if (!isTRUE(ok)) abort("The ", fam$family, " family needs ", what, ".")
}

# A plain numeric vector with finite values; the family checks its support.
numeric_response <- function(fam, y) {
  if (!is.numeric(y) || !is.null(dim(y))) {
    abort("The ", fam$family, " family needs a numeric response.")
  }
  y <- as.numeric(y)
  check_support(all(is.finite(y)), fam, "a finite response")
  y
}

count_response <- function(fam, y, w) {
  y <- numeric_response(fam, y)
  check_support(all(y >= 0 & y == round(y)), fam, "non-negative whole-number counts")
  list(y = y, w = w, info = list())
}

# `from_stats` of a stats family fitted with a single link; the family
# object keeps the stats family's name.
stats_with_link <- function(link) {
  function(family) {
    if (family$link != link) {
      abort("The ", family$family, " family supports only the ", link, " link.")
    }
    new_family(family$family, family$family, link)
  }
}

gamma_prior <- function(prior, name) {
  if (!is.numeric(prior) || length(prior) != 2L || anyNA(prior) || any(prior <= 0)) {
    abort("`", name, "` must be two positive numbers: the shape and rate of a Gamma prior.")
  }
  unname(prior)
}

positive_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0) {
    abort("`", name, "` must be one positive number.")
  }
  as.numeric(x)
}

qlink <- function(p, link) {
  switch(link, logit = stats::qlogis(p), probit = stats::qnorm(p),
         cloglog = log(-log1p(-p)))
}

plink <- function(x, link) {
  switch(link, logit = stats::plogis(x), probit = stats::pnorm(x),
         cloglog = -expm1(-exp(x)))
}

# Prior scale of a predictor on a probability link: about the spread of the
# link between probabilities 0.1 and 0.9.
link_scale <- c(logit = 2.4, probit = 1.5, cloglog = 1.9)

log_range_scale <- function(v) {
  s <- if (length(v) > 1L) diff(range(v)) / 4 else 1
  clamp(s, 0.25, 2)
}

# Starting value and prior scale of a log-mean predictor for non-negative
# responses.
log_mean_offset <- function(y, w) log(max(wmean(y, w), edge_prob(y)))
count_scale <- function(y) if (all(y >= 0)) log_range_scale(log1p(y)) else 1

# A probability this far from 0 or 1 keeps a starting value on the link
# scale finite.
edge_prob <- function(y) 0.5 / max(length(y), 1)

# Specification entries of an auxiliary parameter with a Gamma prior that the
# core updates (`update_<name>`, `<name>_prior_rate`, `<name>_prior_shape`,
# `<name>`).
aux_gamma_spec <- function(name, prior, start) {
  stats::setNames(list(TRUE, prior[2], prior[1], start),
                  c(paste0("update_", name), paste0(name, "_prior_rate"),
                    paste0(name, "_prior_shape"), name))
}

# Method-of-moments starting values, kept inside a range the samplers like.
size_guess <- function(y, w) {
  if (length(y) < 2L) return(1)
  m <- wmean(y, w)
  v <- wsd(y, w)^2
  if (v <= m) return(100)
  clamp(m^2 / (v - m), 0.05, 100)
}

precision_guess <- function(y, w) {
  m <- wmean(y, w)
  v <- wsd(y, w)^2
  clamp(m * (1 - m) / v - 1, 0.5, 1e3)
}

aux_column <- function(aux, name) {
  if (is.null(aux) || !name %in% colnames(aux)) {
    abort("The draws lack the auxiliary parameter `", name, "`.")
  }
  aux[, name]
}

# Categories coded 0..J-1 for the core, with their levels kept for the fit.
# With `every_level`, each level must be observed: a category without
# observations has no data to hold its predictor anywhere.
category_response <- function(fam, y, w, every_level = FALSE) {
  if (is.factor(y) || is.character(y) || is.logical(y)) {
    f <- if (is.factor(y)) y else factor(y)
  } else if (is.numeric(y) && all(y == round(y))) {
    f <- factor(y, levels = sort(unique(y)))
  } else {
    abort("The ", fam$family, " family needs a factor (or whole-number) response.")
  }
  check_support(nlevels(f) >= 2L, fam, "a response with at least two categories")
  empty <- levels(f)[tabulate(f, nlevels(f)) == 0L]
  if (every_level && length(empty)) {
    abort("The ", fam$family, " family needs observations of every category; ",
          paste0("'", empty, "'", collapse = ", "), if (length(empty) > 1L) " have" else " has",
          " none. Drop unused levels with droplevels().")
  }
  list(y = as.numeric(as.integer(f) - 1L), w = w,
       info = list(levels = levels(f), num_cat = nlevels(f)))
}

# augment_refusal of the families whose augmented variant needs unit weights.
refuse_unless_unit_weights <- function(fam, y, w) {
  if (any(w != 1)) "its latent-variable sampler needs unit weights, and these data have other weights"
}

# Weighted share of each category 0..J-1.
category_shares <- function(y, w, J) {
  vapply(seq_len(J) - 1, function(c) sum(w[y == c]), 0) / sum(w)
}

# One category number (1..J) per draw and observation from an array of
# probabilities, draws x observations x categories.
simulate_categories <- function(probs) {
  D <- dim(probs)[1]
  n <- dim(probs)[2]
  cum <- probs
  for (j in seq_len(dim(probs)[3])[-1]) cum[, , j] <- cum[, , j - 1] + probs[, , j]
  u <- stats::runif(D * n)
  1 + rowSums(matrix(u, D * n, dim(probs)[3]) > matrix(cum, D * n))
}

# Observation weights laid out as the draws x observations matrices.
weight_matrix <- function(w, eta) matrix(w, nrow(eta), ncol(eta), byrow = TRUE)
