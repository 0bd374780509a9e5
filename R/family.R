# Response families. A sylvanix family is plain data (names and prior
# settings, no closures), so a fitted model survives saveRDS() unchanged; the
# behaviour of each family lives in the functions below, keyed by its name in
# the native core.

new_family <- function(family, core, link = "identity", predictors = "mu", options = list()) {
  structure(list(family = family, core = core, link = link,
                 predictors = predictors, options = options),
            class = "sylvanix_family")
}

#' @export
print.sylvanix_family <- function(x, ...) {
  cat("sylvanix family:", x$family, "\n")
  cat("Link:", x$link, "\n")
  cat("Additive predictors:", paste(x$predictors, collapse = ", "), "\n")
  invisible(x)
}

gamma_prior <- function(prior, name) {
  if (!is.numeric(prior) || length(prior) != 2L || anyNA(prior) || any(prior <= 0)) {
    abort("`", name, "` must be two positive numbers: the shape and rate of a Gamma prior.")
  }
  unname(prior)
}

#' Response families without a counterpart in stats
#'
#' Constructors for the families that [stats::family] objects do not
#' describe. [sylvanix()] also accepts [stats::gaussian()],
#' [stats::binomial()] (links `"logit"`, `"probit"`, `"cloglog"`),
#' [stats::poisson()] and [stats::Gamma()] (log link). Starting values of the
#' auxiliary parameters come from the data; their priors are set here.
#'
#' * `negbinomial()`: counts, log mean, common size `theta`
#'   (variance `mu + mu^2 / theta`).
#' * `tweedie()`: non-negative responses with exact zeros, log mean,
#'   dispersion `phi` and power between 1 and 2.
#' * `zero_inflated_poisson()`, `zero_inflated_negbinomial()`: two predictors,
#'   the log mean of the counts (`mu`) and the logit of the probability of an
#'   extra zero (`zi`).
#' * `Beta()`: proportions strictly between 0 and 1, logit mean, precision
#'   `phi`.
#' * `ordered_beta()`: proportions in \[0, 1\] with exact 0s and 1s.
#' * `ordinal()`: ordered categories through cut-points on a latent scale.
#' * `multinomial()`: unordered categories, one predictor per category
#'   beyond the first (the baseline).
#' * `gaussian_ls()`: two predictors, the mean (`mu`) and the log standard
#'   deviation (`sigma`).
#' * `gamma_ls()`: two predictors, the log mean (`mu`) and the log
#'   dispersion (`disp`, the inverse of the shape).
#'
#' Families with two predictors take one formula per predictor in
#' [sylvanix()], for example `list(y ~ ., sigma ~ x1)`.
#'
#' @param theta_prior,phi_prior Shape and rate of the Gamma prior on the
#'   auxiliary parameter.
#' @param power Tweedie power: `NULL` estimates it (uniform prior on (1, 2)),
#'   a number fixes it.
#' @param link `negbinomial()`, `tweedie()`, `Beta()`: link of the mean, a
#'   name known to [stats::make.link()], a `"link-glm"` object, or a function
#'   of the additive predictor returning the mean; a link other than the
#'   family's own (log, or logit for `Beta()`) is evaluated in R, once per
#'   block of observations. `ordinal()`: `"logit"`, `"probit"` or
#'   `"cloglog"`.
#' @param symmetric Multinomial: one predictor for every category instead of
#'   a baseline category.
#' @return An object of class `"sylvanix_family"`.
#' @name sylvanix_families
#' @examples
#' negbinomial()
#' ordinal(link = "probit")
#' gaussian_ls()
NULL

#' @rdname sylvanix_families
#' @export
negbinomial <- function(theta_prior = c(0.01, 0.01), link = "log") {
  r_link <- as_r_link(link, "negbin")
  new_family("negbinomial", "negbin", link_name(link, r_link, "negbin"),
             options = list(prior = gamma_prior(theta_prior, "theta_prior"), r_link = r_link))
}

#' @rdname sylvanix_families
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

#' @rdname sylvanix_families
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

#' @rdname sylvanix_families
#' @export
Beta <- function(phi_prior = c(0.01, 0.01), link = "logit") {
  r_link <- as_r_link(link, "beta")
  new_family("beta", "beta", link_name(link, r_link, "beta"),
             options = list(prior = gamma_prior(phi_prior, "phi_prior"), r_link = r_link))
}

#' @rdname sylvanix_families
#' @export
ordered_beta <- function(phi_prior = c(0.01, 0.01)) {
  new_family("ordered_beta", "ordbeta", "logit",
             options = list(prior = gamma_prior(phi_prior, "phi_prior")))
}

#' @rdname sylvanix_families
#' @export
ordinal <- function(link = c("logit", "probit", "cloglog")) {
  if (!is.character(link)) abort("The ordinal family takes a link name: \"logit\", \"probit\" or \"cloglog\".")
  new_family("ordinal", "ordinal", match.arg(link))
}

#' @rdname sylvanix_families
#' @export
multinomial <- function(symmetric = FALSE) {
  new_family("multinomial", "multinomial", "logit", predictors = character(),
             options = list(symmetric = check_flag(symmetric, "symmetric")))
}

#' @rdname sylvanix_families
#' @export
gaussian_ls <- function() {
  new_family("gaussian_ls", "gaussian_ls", "identity", predictors = c("mu", "sigma"))
}

#' @rdname sylvanix_families
#' @export
gamma_ls <- function() {
  new_family("gamma_ls", "Gamma_ls", "log", predictors = c("mu", "disp"))
}

# Accepts a sylvanix family, a stats family object, a constructor or its name.
as_sylvanix_family <- function(family) {
  if (is.character(family) && length(family) == 1L) {
    family <- get(family, mode = "function", envir = parent.frame(2))
  }
  if (is.function(family)) family <- family()
  if (inherits(family, "sylvanix_family")) return(family)
  if (!inherits(family, "family")) {
    abort("`family` must be a family object such as gaussian() or negbinomial().")
  }
  link <- family$link
  # A link the core lacks is composed in front of its family, from the
  # family object's own link functions.
  r_link <- function(core) {
    fns <- list(name = link, linkinv = family$linkinv, mu.eta = family$mu.eta,
                linkfun = family$linkfun)
    as_r_link(if (link %in% inner_links[[core]]) link else structure(fns, class = "link-glm"),
              core)
  }
  switch(family$family,
    gaussian = new_family("gaussian", "gaussian", link,
                          options = list(r_link = r_link("gaussian"))),
    binomial = , quasibinomial = {
      if (link %in% c("logit", "probit", "cloglog")) new_family("binomial", "binomial", link)
      else new_family("binomial", "binomial", link, options = list(r_link = r_link("binomial")))
    },
    poisson = new_family("poisson", "poisson", link,
                         options = list(r_link = r_link("poisson"))),
    Gamma = new_family("Gamma", "Gamma", link,
                       options = list(prior = c(0.01, 0.01), r_link = r_link("Gamma"))),
    abort("Family '", family$family, "' is not supported; see ?sylvanix_families.")
  )
}

# ---- response ---------------------------------------------------------------

check_support <- function(ok, fam, what) {
  if (!isTRUE(ok)) abort("The ", fam$family, " family needs ", what, ".")
}

# Turns the response into the numbers the core expects (codes for categories,
# proportions for binomial data) and checks it lies in the family's support.
family_response <- function(fam, y, w) {
  info <- list()
  core <- fam$core
  if (core == "custom") return(list(y = custom_response(fam, y), w = w, info = info))
  if (core %in% c("ordinal", "multinomial")) {
    if (is.factor(y) || is.character(y) || is.logical(y)) {
      f <- if (is.factor(y)) y else factor(y)
    } else if (is.numeric(y) && all(y == round(y))) {
      f <- factor(y, levels = sort(unique(y)))
    } else {
      abort("The ", fam$family, " family needs a factor (or whole-number) response.")
    }
    check_support(nlevels(f) >= 2L, fam, "a response with at least two categories")
    return(list(y = as.numeric(as.integer(f) - 1L), w = w,
                info = list(levels = levels(f), num_cat = nlevels(f))))
  }
  if (core == "binomial") {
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
    return(list(y = as.numeric(y), w = w, info = info))
  }
  if (!is.numeric(y) || !is.null(dim(y))) {
    abort("The ", fam$family, " family needs a numeric response.")
  }
  y <- as.numeric(y)
  check_support(all(is.finite(y)), fam, "a finite response")
  switch(core,
    poisson = , negbin = , zip = , zinb =
      check_support(all(y >= 0 & y == round(y)), fam, "non-negative whole-number counts"),
    Gamma = , Gamma_ls = check_support(all(y > 0), fam, "a positive response"),
    tweedie = check_support(all(y >= 0), fam, "a non-negative response"),
    beta = check_support(all(y > 0 & y < 1), fam,
                         "a response strictly between 0 and 1 (ordered_beta() allows 0 and 1)"),
    ordbeta = check_support(all(y >= 0 & y <= 1), fam, "a response between 0 and 1")
  )
  list(y = y, w = w, info = info)
}

family_predictors <- function(fam, info) {
  if (fam$core != "multinomial") return(fam$predictors)
  lev <- info$levels %||% character()
  if (isTRUE(fam$options$symmetric)) lev else lev[-1]
}

default_num_trees <- function(fam, K) {
  if (fam$core == "multinomial") return(rep(50L, K))
  c(200L, rep(50L, K - 1L))
}

# ---- specification and starting point ---------------------------------------

link_scale <- c(logit = 2.4, probit = 1.5, cloglog = 1.9)

log_range_scale <- function(v) {
  s <- if (length(v) > 1L) diff(range(v)) / 4 else 1
  clamp(s, 0.25, 2)
}

qlink <- function(p, link) {
  switch(link, logit = stats::qlogis(p), probit = stats::qnorm(p),
         cloglog = log(-log1p(-p)))
}

plink <- function(x, link) {
  switch(link, logit = stats::plogis(x), probit = stats::pnorm(x),
         cloglog = -expm1(-exp(x)))
}

# The family specification list, the starting value of every predictor (the
# offset the forests start from) and the prior scale of each predictor's sum
# of trees.
family_setup <- function(fam, y, w, info) {
  if (!is.null(fam$options$r_link)) return(r_link_setup(fam, y, w, info))
  if (is_custom(fam)) return(custom_setup(fam, y, w))
  n <- length(y)
  m <- wmean(y, w)
  eps <- 0.5 / max(n, 1)
  prior <- fam$options$prior
  count_scale <- if (all(y >= 0)) log_range_scale(log1p(y)) else 1
  switch(fam$core,
    gaussian = list(
      spec = list(sigma_hat = wsd(y, w)),
      offset = m,
      scale = if (n > 1L && diff(range(y)) > 0) diff(range(y)) / 4 else wsd(y, w)),
    binomial = list(
      spec = list(),
      offset = qlink(clamp(m, eps, 1 - eps), fam$link),
      scale = link_scale[[fam$link]]),
    poisson = list(spec = list(), offset = log(max(m, eps)), scale = count_scale),
    negbin = list(
      spec = list(update_theta = TRUE, theta_prior_rate = prior[2],
                  theta_prior_shape = prior[1], theta = size_guess(y, w)),
      offset = log(max(m, eps)), scale = count_scale),
    zip = , zinb = {
      pos <- if (any(y > 0)) wmean(y[y > 0], w[y > 0]) else eps
      p0 <- wmean(as.numeric(y == 0), w)
      excess <- clamp((p0 - exp(-pos)) / max(1 - exp(-pos), eps), 0.05, 0.95)
      spec <- if (fam$core == "zinb") {
        list(update_theta = TRUE, theta_prior_rate = prior[2],
             theta_prior_shape = prior[1], theta = size_guess(y[y > 0], w[y > 0]))
      } else list()
      list(spec = spec, offset = c(log(max(pos, eps)), stats::qlogis(excess)),
           scale = c(count_scale, link_scale[["logit"]]))
    },
    Gamma = {
      shape <- clamp(m^2 / wsd(y, w)^2, 0.05, 1e4)
      list(spec = list(update_shape = TRUE, shape_prior_rate = prior[2],
                       shape_prior_shape = prior[1], shape = shape),
           offset = log(m), scale = log_range_scale(log(y)))
    },
    tweedie = {
      p <- fam$options$power %||% 1.5
      phi <- clamp(wsd(y, w)^2 / max(m, eps)^p, 1e-3, 1e4)
      list(spec = list(update_power = is.null(fam$options$power), update_phi = TRUE,
                       phi_prior_rate = prior[2], phi_prior_shape = prior[1],
                       power = p, phi = phi),
           offset = log(max(m, eps)), scale = count_scale)
    },
    beta = list(
      spec = list(update_phi = TRUE, phi_prior_rate = prior[2], phi_prior_shape = prior[1],
                  phi = precision_guess(y, w)),
      offset = stats::qlogis(m), scale = log_range_scale(stats::qlogis(y))),
    ordbeta = {
      mid <- y > 0 & y < 1
      centre <- stats::qlogis(clamp(if (any(mid)) wmean(y[mid], w[mid]) else 0.5, 0.01, 0.99))
      p0 <- clamp(wmean(as.numeric(y <= 0), w), 0.01, 0.45)
      p1 <- clamp(wmean(as.numeric(y >= 1), w), 0.01, 0.45)
      list(spec = list(cut_prior = TRUE, cut_anchor = centre, cut_alpha = 1,
                       update_phi = TRUE, phi_prior_rate = prior[2],
                       phi_prior_shape = prior[1],
                       phi = if (sum(mid) > 1) precision_guess(y[mid], w[mid]) else 2,
                       cut2 = centre - stats::qlogis(p1), cut1 = centre + stats::qlogis(p0)),
           offset = centre,
           scale = if (sum(mid) > 1) log_range_scale(stats::qlogis(y[mid])) else 1)
    },
    ordinal = {
      J <- info$num_cat
      props <- vapply(seq_len(J) - 1, function(c) sum(w[y == c]), 0) / sum(w)
      cum <- clamp(cumsum(props)[-J], 0.01, 0.99)
      cuts <- qlink(cum, fam$link)
      # Empty categories would give tied cut-points; keep them increasing.
      for (j in seq_along(cuts)[-1]) cuts[j] <- max(cuts[j], cuts[j - 1] + 0.05)
      list(spec = list(cut_prior = TRUE, cut_anchor = 0, cut_alpha = 1,
                       update_cuts = TRUE, cuts = cuts, num_cat = J),
           offset = 0, scale = link_scale[[fam$link]])
    },
    multinomial = {
      J <- info$num_cat
      props <- clamp(vapply(seq_len(J) - 1, function(c) sum(w[y == c]), 0) / sum(w), eps, 1)
      symmetric <- isTRUE(fam$options$symmetric)
      offset <- if (symmetric) log(props) - mean(log(props)) else log(props[-1] / props[1])
      list(spec = list(symmetric = symmetric, num_cat = J), offset = offset,
           scale = rep(link_scale[["logit"]], length(offset)))
    },
    gaussian_ls = list(
      spec = list(), offset = c(m, log(wsd(y, w))),
      scale = c(if (diff(range(y)) > 0) diff(range(y)) / 4 else wsd(y, w), 0.5)),
    Gamma_ls = list(
      spec = list(), offset = c(log(m), log(clamp(wsd(y, w)^2 / m^2, 1e-4, 1e4))),
      scale = c(log_range_scale(log(y)), 0.5)),
    abort("Family '", fam$family, "' is not supported.")
  )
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

# ---- response scale ---------------------------------------------------------

aux_column <- function(aux, name) {
  if (is.null(aux) || !name %in% colnames(aux)) {
    abort("The draws lack the auxiliary parameter `", name, "`.")
  }
  aux[, name]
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

multinomial_probs <- function(eta, symmetric) {
  lin <- if (symmetric) eta else c(list(0 * eta[[1]]), eta)
  top <- Reduce(pmax, lin)
  expd <- lapply(lin, function(e) exp(e - top))
  total <- Reduce(`+`, expd)
  probs <- array(0, c(dim(eta[[1]]), length(lin)))
  for (j in seq_along(lin)) probs[, , j] <- expd[[j]] / total
  probs
}

# Expected response per draw and observation: a draws x observations matrix,
# or an array with a third dimension over categories for categorical families.
family_mean <- function(fam, eta, aux, info) {
  if (!is.null(fam$options$r_link)) return(r_link_mean(fam, eta, aux, info))
  if (is_custom(fam)) return(custom_draws(fam, "mean", eta, aux))
  e <- eta[[1]]
  switch(fam$core,
    gaussian = , gaussian_ls = e,
    binomial = , beta = plink(e, fam$link),
    poisson = , negbin = , Gamma = , tweedie = , Gamma_ls = exp(e),
    zip = , zinb = exp(e) * stats::plogis(-eta[[2]]),
    ordbeta = {
      above1 <- stats::plogis(e - aux_column(aux, "cut1"))
      above2 <- stats::plogis(e - aux_column(aux, "cut2"))
      above2 + (above1 - above2) * stats::plogis(e)
    },
    ordinal = ordinal_probs(e, aux[, paste0("cut", seq_len(info$num_cat - 1L)), drop = FALSE],
                            fam$link),
    multinomial = multinomial_probs(eta, isTRUE(fam$options$symmetric))
  )
}

# One simulated response per draw and observation, on the scale of the
# response as the core sees it (proportions for binomial data, category
# numbers 1..J for categorical data).
family_simulate <- function(fam, eta, aux, info, w) {
  if (!is.null(fam$options$r_link)) return(r_link_simulate(fam, eta, aux, info, w))
  if (is_custom(fam)) return(custom_draws(fam, "simulate", eta, aux))
  e <- eta[[1]]
  D <- nrow(e)
  n <- ncol(e)
  ww <- matrix(w, D, n, byrow = TRUE)
  out <- switch(fam$core,
    gaussian = e + stats::rnorm(D * n) * aux_column(aux, "sigma") / sqrt(ww),
    gaussian_ls = e + stats::rnorm(D * n) * exp(eta[[2]]),
    binomial = {
      trials <- pmax(round(ww), 1)
      stats::rbinom(D * n, trials, plink(e, fam$link)) / trials
    },
    poisson = stats::rpois(D * n, exp(e)),
    negbin = stats::rnbinom(D * n, size = aux_column(aux, "theta"), mu = exp(e)),
    zip = , zinb = {
      counts <- if (fam$core == "zip") stats::rpois(D * n, exp(e))
        else stats::rnbinom(D * n, size = aux_column(aux, "theta"), mu = exp(e))
      counts * (stats::runif(D * n) >= stats::plogis(eta[[2]]))
    },
    Gamma = {
      shape <- aux_column(aux, "shape")
      stats::rgamma(D * n, shape = shape, rate = shape / exp(e))
    },
    Gamma_ls = {
      shape <- exp(-eta[[2]])
      stats::rgamma(D * n, shape = shape, rate = shape / exp(e))
    },
    tweedie = rtweedie(exp(e), aux_column(aux, "phi"), aux_column(aux, "power")),
    beta = {
      mu <- stats::plogis(e)
      phi <- aux_column(aux, "phi")
      stats::rbeta(D * n, mu * phi, (1 - mu) * phi)
    },
    ordbeta = {
      mu <- stats::plogis(e)
      phi <- aux_column(aux, "phi")
      u <- stats::runif(D * n)
      p0 <- 1 - stats::plogis(e - aux_column(aux, "cut1"))
      p1 <- stats::plogis(e - aux_column(aux, "cut2"))
      ifelse(u < p0, 0, ifelse(u > 1 - p1, 1, stats::rbeta(D * n, mu * phi, (1 - mu) * phi)))
    },
    ordinal = , multinomial = {
      probs <- family_mean(fam, eta, aux, info)
      cum <- probs
      for (j in seq_len(dim(probs)[3])[-1]) cum[, , j] <- cum[, , j - 1] + probs[, , j]
      u <- stats::runif(D * n)
      1 + rowSums(matrix(u, D * n, dim(probs)[3]) > matrix(cum, D * n))
    }
  )
  matrix(out, D, n)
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
