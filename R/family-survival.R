# Right-censored survival times, Surv(time, status): accelerated failure time
# (log T = mu + sigma * eps, eps from one of three laws) and proportional
# hazards with a piecewise-constant baseline. The AFT core works on log
# times, the hazards core on times; every prediction is on the time scale.

#' Survival families
#'
#' Families for right-censored survival times, given as
#' `Surv(time, status)` from the survival package (re-exported here) on the
#' left of the formula.
#'
#' * `aft()`: accelerated failure time. The log survival time is
#'   `mu(x) + sigma * eps`, with `mu` the sum of trees and standardised errors
#'   `eps` from the normal (log-normal times), logistic (log-logistic times)
#'   or minimum extreme-value law (Weibull times, shape `1 / sigma`). With
#'   log-normal and log-logistic errors and unit weights the censored times
#'   are imputed at every sweep (with Polya-Gamma weights for the logistic
#'   law), which makes every tree update exact; otherwise, and with
#'   extreme-value errors, the censored likelihood is used directly.
#'   `sigma` has a half-Cauchy prior.
#' * `proportional_hazards()`: the hazard at time `t` is
#'   `lambda(t) * exp(f(x))`, with a baseline `lambda(t)` constant between
#'   fixed `edges` (the last interval open-ended) and `f` the sum of trees.
#'   Each baseline level has a Gamma(`hazard_shape`, b) prior, with a flat
#'   prior on the rate b; both are updated by Gibbs steps. The stored draws
#'   centre `f` over the training data and scale the baseline to match.
#'
#' Predictions are on the time scale. [fitted.sylvanix()] with `type =
#' "response"` gives the mean survival time, `"median"` the median,
#' `"survival"` the survival probability `S(t | x)` at `times`, `"hazard"`
#' the hazard at `times`, and `"lp"` (or `"link"`) the sum of trees; the
#' same types may be given to [predict.sylvanix()], as in survreg. With
#' several `times` the draws form an array draws x observations x times
#' (summaries: observations x statistics x times). [predict.sylvanix()]
#' without a type and [posterior_predict()] draw event times. [log_lik()] (hence [loo()])
#' uses the censored log-likelihood on the time scale (density of the
#' observed times, survival probability of the censored ones), so that fits
#' of both families to the same data compare directly. [survival_curves()]
#' draws posterior survival curves with credible bands.
#'
#' Status may be coded 0/1, `FALSE`/`TRUE` or 1/2 as in the survival
#' package; times must be positive. Left, interval and counting-process
#' censoring are refused.
#'
#' @param errors Law of the standardised log-time errors: `"lognormal"`,
#'   `"loglogistic"` or `"extreme"` (Weibull times).
#' @param sigma_scale Scale of the half-Cauchy prior on `sigma`; `NULL` uses
#'   the scale of an intercept-only [survival::survreg()] fit.
#' @param edges Increasing start points of the baseline intervals, the first
#'   0; `NULL` places them at 0 and at quantiles of the event times, about one
#'   interval per 20 events and at most 8.
#' @param hazard_shape Shape of the Gamma prior of each baseline level.
#' @return An object of class `"sylvanix_family"`.
#' @seealso [survival_curves()], [sylvanix_families].
#' @examples
#' aft("loglogistic")
#' proportional_hazards(edges = c(0, 180, 365, 730))
#' \donttest{
#' lung <- survival::lung
#' fit <- sylvanix(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
#'                 family = aft("extreme"), num_trees = 20, chains = 2,
#'                 warmup = 200, draws = 200, seed = 1)
#' predict(fit, newdata = lung[1:3, ], type = "survival", times = c(180, 365))
#' plot(survival_curves(fit, newdata = lung[1:3, ]))
#' }
#' @name survival_families
NULL

aft_laws <- c("lognormal", "loglogistic", "extreme")

#' @rdname survival_families
#' @export
aft <- function(errors = c("lognormal", "loglogistic", "extreme"), sigma_scale = NULL) {
  errors <- match.arg(errors)
  if (!is.null(sigma_scale)) sigma_scale <- check_scalar_positive(sigma_scale, "sigma_scale")
  new_family("aft", "aft", errors, options = list(sigma_scale = sigma_scale))
}

#' @rdname survival_families
#' @export
proportional_hazards <- function(edges = NULL, hazard_shape = 1) {
  if (!is.null(edges)) {
    if (!is.numeric(edges) || !length(edges) || anyNA(edges) || any(!is.finite(edges)) ||
        edges[1] != 0 || any(diff(edges) <= 0)) {
      abort("`edges` must be increasing finite numbers starting at 0, ",
            "e.g. c(0, 180, 365).")
    }
  }
  new_family("proportional_hazards", "ph", "log",
             options = list(edges = if (!is.null(edges)) as.numeric(edges),
                            hazard_shape = check_scalar_positive(hazard_shape, "hazard_shape")))
}

check_scalar_positive <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L) abort("`", name, "` must be one positive number.")
  check_positive(x, name)
}

# ---- response -----------------------------------------------------------------

# Row numbers for messages: the first few.
row_list <- function(i) {
  paste0(paste(utils::head(i, 5), collapse = ", "), if (length(i) > 5) ", ...")
}

# Times and event indicators of a right-censored Surv response, checked.
# Every problem is an error: no row is dropped.
surv_times <- function(fam, y, w) {
  if (!inherits(y, "Surv")) {
    abort("The ", fam$family, " family needs a survival response: write ",
          "`Surv(time, status) ~ ...` (Surv() from the survival package).")
  }
  type <- attr(y, "type")
  if (!identical(type, "right")) {
    abort("The ", fam$family, " family handles right-censored times, `Surv(time, status)`; ",
          "this response has ", type, " censoring.")
  }
  time <- as.numeric(y[, "time"])
  status <- as.numeric(y[, "status"])
  if (anyNA(time)) abort("Survival times are missing in row(s) ", row_list(which(is.na(time))), ".")
  if (anyNA(status)) {
    abort("The event status is missing or invalid in row(s) ", row_list(which(is.na(status))),
          "; code it 0/1 (1 = event), FALSE/TRUE or 1/2 (2 = event).")
  }
  bad <- which(!is.finite(time) | time <= 0)
  if (length(bad)) abort("Survival times must be positive and finite; see row(s) ", row_list(bad), ".")
  if (!any(status > 0 & w > 0)) {
    abort("Every time is censored: the ", fam$family, " family needs at least one observed event.")
  }
  list(time = time, event = status)
}

# A default grid of times for survival predictions: quantiles of the
# observed times.
time_grid <- function(time) {
  unique(signif(stats::quantile(time, c(0.1, 0.25, 0.5, 0.75, 0.9), names = FALSE), 4))
}

# ---- accelerated failure time ---------------------------------------------------

# The three error laws: log survival function, log density, random draws,
# the median and E[exp(sigma * eps)] of the standardised error, and
# survreg's name for it.
aft_law <- function(errors) {
  switch(errors,
    lognormal = list(
      log_surv = function(e) stats::pnorm(-e, log.p = TRUE),
      log_dens = function(e) stats::dnorm(e, log = TRUE),
      rand = stats::rnorm, median = 0, mean_factor = function(s) exp(s^2 / 2),
      survreg = "lognormal"),
    loglogistic = list(
      log_surv = function(e) stats::plogis(-e, log.p = TRUE),
      log_dens = function(e) stats::dlogis(e, log = TRUE),
      rand = stats::rlogis, median = 0,
      mean_factor = function(s) ifelse(s < 1, pi * s / sin(pi * s), Inf),
      survreg = "loglogistic"),
    extreme = list(
      log_surv = function(e) -exp(e),
      log_dens = function(e) e - exp(e),
      rand = function(n) log(stats::rexp(n)), median = log(log(2)),
      mean_factor = function(s) gamma(1 + s), survreg = "weibull")
  )
}

aft_response <- function(fam, y, w) {
  s <- surv_times(fam, y, w)
  list(y = log(s$time), w = w,
       info = list(event = s$event, time = s$time, times = time_grid(s$time)))
}

# Location and scale of an intercept-only fit, as the starting point of
# the predictor and the scale of sigma's prior.
aft_marginal <- function(fam, y, w, event) {
  fit <- tryCatch(
    survival::survreg(survival::Surv(exp(y), event) ~ 1, weights = w,
                      dist = aft_law(fam$link)$survreg),
    error = function(e) NULL, warning = function(e) NULL)
  if (is.null(fit) || !all(is.finite(c(fit$coefficients, fit$scale)))) {
    return(list(location = wmean(y, w), scale = wsd(y, w)))
  }
  list(location = unname(fit$coefficients[1]), scale = fit$scale)
}

aft_setup <- function(fam, y, w, info) {
  m <- aft_marginal(fam, y, w, info$event)
  sigma_hat <- fam$options$sigma_scale %||% clamp(m$scale, 0.05, 20)
  list(spec = list(update_sigma = TRUE, sigma_hat = sigma_hat, event = info$event),
       offset = m$location, scale = clamp(diff(range(y)) / 4, 0.25, 3))
}

aft_sigma <- function(aux) aux_column(aux, "sigma")

# Standardised residual of log(t) per draw and observation (recycling a
# draws x observations predictor and one sigma per draw).
aft_residual <- function(log_t, eta, sigma) (log_t - eta) / sigma

aft_survival <- function(fam, eta, aux, info, times = NULL) {
  law <- aft_law(fam$link)
  e <- eta[[1]]
  sigma <- aft_sigma(aux)
  over_times(checked_times(times, info, from_zero = TRUE), function(t) exp(law$log_surv(aft_residual(log(t), e, sigma))))
}

aft_hazard <- function(fam, eta, aux, info, times = NULL) {
  law <- aft_law(fam$link)
  e <- eta[[1]]
  sigma <- aft_sigma(aux)
  over_times(checked_times(times, info), function(t) {
    r <- aft_residual(log(t), e, sigma)
    exp(law$log_dens(r) - law$log_surv(r)) / (sigma * t)
  })
}

aft_median <- function(fam, eta, aux, info) {
  exp(eta[[1]] + aft_sigma(aux) * aft_law(fam$link)$median)
}

aft_mean <- function(fam, eta, aux, info) {
  exp(eta[[1]]) * aft_law(fam$link)$mean_factor(aft_sigma(aux))
}

aft_simulate <- function(fam, eta, aux, info, w) {
  e <- eta[[1]]
  matrix(exp(e + aft_sigma(aux) * aft_law(fam$link)$rand(length(e))), nrow(e), ncol(e))
}

# Censored log-likelihood on the time scale: the core's is that of log
# times, whose density differs by the Jacobian 1/t.
aft_log_lik <- function(fam, y, w, eta, aux, info, native) {
  native$spec$event <- info$event
  ll <- native_logdens(native, y, w, eta, aux)
  # rep() lays the Jacobian out in one vector, where sweep() would transpose it into place
  ll - rep(w * info$event * y, each = nrow(ll))
}

# ---- piecewise-constant hazards ---------------------------------------------------

# Edges at 0 and at quantiles of the event times: about one interval per 20
# events, between 1 and 8.
default_edges <- function(time, event) {
  et <- time[event > 0]
  J <- max(1L, min(8L, floor(length(et) / 20)))
  inner <- if (J > 1L) stats::quantile(et, seq_len(J - 1L) / J, names = FALSE, type = 1) else NULL
  unique(c(0, signif(inner, 6)))
}

ph_response <- function(fam, y, w) {
  s <- surv_times(fam, y, w)
  list(y = s$time, w = w, info = list(event = s$event, time = s$time, times = time_grid(s$time)))
}

ph_setup <- function(fam, y, w, info) {
  edges <- fam$options$edges %||% default_edges(y, info$event)
  a <- fam$options$hazard_shape %||% 1
  # The baseline starts at the crude rate, events per unit of time at risk.
  rate <- a * sum(w * y) / sum(w * info$event)
  list(spec = list(update_lambda = TRUE, lambda_rate = rate, lambda_shape = a,
                   edges = edges, event = info$event),
       offset = 0, scale = 1)
}

# Baseline levels per draw (draws x intervals) and the edges they belong to.
ph_baseline <- function(aux) {
  lam <- aux[, grep("^lambda[0-9]+$", colnames(aux)), drop = FALSE]
  if (!ncol(lam)) abort("The draws lack the baseline hazards.")
  lam
}

ph_edges <- function(fam, info) fam$options$edges %||% default_edges(info$time, info$event)

# Time each of `t` spends inside each interval: length(t) x J.
interval_exposure <- function(t, edges) {
  upper <- c(edges[-1], Inf)
  matrix(vapply(seq_along(edges), function(k) pmax(0, pmin(t, upper[k]) - edges[k]),
                numeric(length(t))), length(t))
}

ph_survival <- function(fam, eta, aux, info, times = NULL) {
  times <- checked_times(times, info, from_zero = TRUE)
  H <- ph_baseline(aux) %*% t(interval_exposure(times, ph_edges(fam, info)))
  rate <- exp(eta[[1]])
  over_times(times, function(t) exp(-H[, match(t, times)] * rate))
}

ph_hazard <- function(fam, eta, aux, info, times = NULL) {
  times <- checked_times(times, info)
  lam <- ph_baseline(aux)
  k <- findInterval(times, ph_edges(fam, info))
  rate <- exp(eta[[1]])
  over_times(times, function(t) lam[, k[match(t, times)]] * rate)
}

# Time at which the cumulative hazard of each draw reaches target[d, i]:
# the inverse of a piecewise-linear function.
ph_inverse <- function(lam, edges, target) {
  J <- length(edges)
  widths <- c(diff(edges), Inf)
  out <- target
  for (d in seq_len(nrow(target))) {
    cum <- c(0, cumsum(lam[d, ] * widths))[seq_len(J)]
    k <- findInterval(target[d, ], cum)
    out[d, ] <- ifelse(lam[d, k] > 0, edges[k] + (target[d, ] - cum[k]) / lam[d, k], Inf)
  }
  out
}

ph_median <- function(fam, eta, aux, info) {
  ph_inverse(ph_baseline(aux), ph_edges(fam, info), log(2) / exp(eta[[1]]))
}

# Mean survival time: the integral of S, interval by interval.
ph_mean <- function(fam, eta, aux, info) {
  lam <- ph_baseline(aux)
  edges <- ph_edges(fam, info)
  widths <- c(diff(edges), Inf)
  rate <- exp(eta[[1]])
  cum <- 0 * rate
  total <- 0 * rate
  for (k in seq_along(edges)) {
    r <- lam[, k] * rate
    part <- ifelse(r > 0, -expm1(-r * widths[k]) / r, widths[k])
    total <- total + exp(-cum) * part
    cum <- cum + r * widths[k]
  }
  total
}

ph_simulate <- function(fam, eta, aux, info, w) {
  e <- eta[[1]]
  target <- matrix(stats::rexp(length(e)), nrow(e)) / exp(e)
  ph_inverse(ph_baseline(aux), ph_edges(fam, info), target)
}

# ---- shared -------------------------------------------------------------------

# Survival is defined from time 0 (where it is 1); hazards need t > 0.
checked_times <- function(times, info, from_zero = FALSE) {
  times <- times %||% info$times
  low <- if (from_zero) any(times < 0) else any(times <= 0)
  if (!is.numeric(times) || !length(times) || anyNA(times) || low ||
      any(!is.finite(times))) {
    abort(if (from_zero) "`times` must be finite numbers of at least 0."
          else "`times` must be positive finite numbers.")
  }
  as.numeric(times)
}

# f(t) for each time, as draws x observations x times (draws x
# observations for a single time).
over_times <- function(times, f) {
  parts <- lapply(times, f)
  if (length(times) == 1L) return(parts[[1]])
  out <- array(unlist(parts), c(dim(parts[[1]]), length(times)))
  dimnames(out) <- list(NULL, NULL, time = as.character(times))
  out
}

survival_types <- function(survival, hazard, median) {
  list(survival = survival, hazard = hazard, median = median,
       lp = function(fam, eta, aux, info) eta[[1]])
}

register_family(
  "aft",
  response = aft_response,
  setup = aft_setup,
  mean = aft_mean,
  simulate = aft_simulate,
  types = survival_types(aft_survival, aft_hazard, aft_median),
  augment = TRUE,
  keep_missing = TRUE,
  log_lik = aft_log_lik,
  log_lik_parts = TRUE,
  error_density = function(fam, x, aux, info) {
    sigma <- aft_sigma(aux)
    law <- aft_law(fam$link)
    outer(sigma, x, function(s, v) exp(law$log_dens(v / s)) / s)
  },
  # Extreme-value errors have no augmented variant, and need none: their
  # direct leaf target is in closed form, so a fit says nothing about it.
  augment_refusal = function(fam, y, w) {
    if (fam$link == "extreme") NA_character_
    else if (any(w != 1)) "weights other than 1"
  },
  check = function(object, ndraws, ...) survival_check(object, ndraws, ...)
)

register_family(
  "proportional_hazards",
  response = ph_response,
  setup = ph_setup,
  mean = ph_mean,
  simulate = ph_simulate,
  types = survival_types(ph_survival, ph_hazard, ph_median),
  keep_missing = TRUE,
  log_lik = function(fam, y, w, eta, aux, info, native) {
    native$spec$event <- info$event
    native_logdens(native, y, w, eta, aux)
  },
  log_lik_parts = TRUE,
  check = function(object, ndraws, ...) survival_check(object, ndraws, ...)
)
