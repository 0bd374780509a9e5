# Binary responses and binomial proportions: stats::binomial() with the
# logit, probit or complementary log-log link (other links through R). Trials enter as weights, so
# the core sees proportions.

binomial_links <- c("logit", "probit", "cloglog")

binomial_response <- function(fam, y, w) {
  info <- list()
  if (is.matrix(y) && ncol(y) == 2L) {
    trials <- y[, 1] + y[, 2]
    check_support(is.numeric(y) && all(y >= 0) && all(trials > 0), fam,
                  "non-negative success and failure counts with at least one trial")
    w <- w * trials
    y <- y[, 1] / trials
  } else if (is.factor(y) || is.logical(y) || is.character(y)) {
    f <- if (is.factor(y)) y else factor(y)
    check_support(nlevels(f) <= 2L, fam, "a response with two categories")
    info$levels <- levels(f)
    y <- as.numeric(as.integer(f) > 1L)
  }
  check_support(is.numeric(y) && is.null(dim(y)) && all(y >= 0 & y <= 1), fam,
                "0/1 values, proportions in [0, 1], a two-level factor or cbind(successes, failures)")
  list(y = as.numeric(y), w = w, info = info)
}

register_family(
  "binomial",
  stats = c("binomial", "quasibinomial"),
  # Links other than these are evaluated in R around the logit.
  from_stats = function(family) {
    if (family$link %in% binomial_links) new_family("binomial", "binomial", family$link)
    else stats_family_with_r_link(family, "binomial")
  },
  response = binomial_response,
  setup = function(fam, y, w, info) {
    eps <- edge_prob(y)
    list(spec = list(), offset = qlink(clamp(wmean(y, w), eps, 1 - eps), fam$link),
         scale = link_scale[[fam$link]])
  },
  mean = function(fam, eta, aux, info) plink(eta[[1]], fam$link),
  simulate = function(fam, eta, aux, info, w) {
    e <- eta[[1]]
    trials <- pmax(round(weight_matrix(w, e)), 1)
    matrix(stats::rbinom(length(e), trials, plink(e, fam$link)) / trials, nrow(e), ncol(e))
  },
  augment = TRUE,
  discrete = TRUE,
  weights = "trials"
)
