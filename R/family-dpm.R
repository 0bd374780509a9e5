# Dirichlet-process mixtures of normals as the error law: dpm() for ordinary
# responses, dpm_aft() for right-censored log survival times. The core stores
# per draw the occupied clusters (means relative to the stored predictor,
# standard deviations, shares of the observations), which aux_subset() hands
# to these functions as the attribute "mixture" of the auxiliary draws.
# Every prediction uses the posterior predictive error law of its draw: the
# clusters with weights n_j / (n + alpha) and, with weight alpha / (n +
# alpha), the Student t prior predictive of a new cluster.

#' Dirichlet-process mixture error families
#'
#' Replace the normal error of BART by a Dirichlet-process mixture of
#' normals, so that skewed, heavy-tailed or multimodal errors are learnt from
#' the data and predictive intervals follow them.
#'
#' * `dpm()`: `y = f(x) + e` with `e` from the mixture.
#' * `dpm_aft()`: right-censored survival times, `Surv(time, status)`, as an
#'   accelerated failure time model `log T = f(x) + e` with the mixture as
#'   the error law; censored log times are imputed at every sweep. It offers
#'   the predictions of the other survival families (see
#'   [survival_families]); its `type = "response"` is the mean survival time
#'   of the occupied clusters, since the prior predictive of a new cluster
#'   has no finite mean time.
#'
#' Each cluster has a mean and a variance with the conjugate prior
#' `v ~ nu * lambda / chisq(nu)`, `m | v ~ N(mu0, v / kappa0)`; clusters
#' come from a Dirichlet process with concentration `alpha`, which has a
#' prior on a grid. Defaults are set from the data, with `s` a first guess of
#' the noise level, the residual standard deviation of a linear fit of the
#' response on the model's variables (for survival times the scale of a
#' log-normal [survival::survreg()] fit), as for the Gaussian family's
#' `sigma` (see [sylvanix_control()]): `nu = 3` and `lambda` such that a
#' cluster's standard deviation is below `s` with prior probability 0.9, that
#' is `lambda = s^2 * qchisq(0.1, nu) / nu` (about `0.19 * s^2`; the prior
#' median of a cluster's standard deviation is then about `s / 2`, its 5% and
#' 95% quantiles about `0.27 * s` and `1.3 * s`). With one cluster the error
#' variance thus has the Gaussian family's prior. `kappa0 = 1/4` spreads
#' cluster means over about twice their standard deviation on either side,
#' and the grid of `alpha` runs from about one expected cluster to about
#' `sqrt(n)`, with a prior uniform on `log(alpha)`. Priors that make clusters
#' narrower than this let the mixture absorb part of `f`: on simulated data
#' they found bimodal error laws better but estimated `f` worse.
#'
#' The summary shows the concentration `alpha`, the number of occupied
#' `clusters`, the mixture mean `center` (already added to the stored
#' predictor) and standard deviation `error_sd`. [error_density()] gives the
#' posterior of the error density; [fitted.sylvanix()] (the predictor plus
#' the mixture's mean), [predict.sylvanix()] and [posterior_predict()]
#' (draws from the mixture, so that predictive intervals follow the fitted
#' error law) and [log_lik()] use the mixture.
#' Weights other than 0 and 1 are refused.
#'
#' @param nu,lambda,kappa0,mu0 Prior of the cluster parameters; `NULL` takes
#'   the data-driven default. A `lambda` left to its default follows the
#'   `nu` given, keeping the 0.9 prior probability of a cluster standard
#'   deviation below `s`.
#' @param alpha A fixed concentration, or `NULL` to learn it on `alpha_grid`.
#' @param alpha_grid Candidate values of `alpha` (positive); `NULL` takes the
#'   default grid.
#' @param alpha_logprior Log prior weight of each grid value (up to a
#'   constant); `NULL` is uniform.
#' @return An object of class `"sylvanix_family"`.
#' @seealso [error_density()], [survival_families].
#' @examples
#' dpm()
#' dpm_aft(alpha = 1)
#' \donttest{
#' set.seed(1)
#' d <- data.frame(x = runif(300))
#' d$y <- sin(2 * pi * d$x) + ifelse(runif(300) < 0.7, rnorm(300, -0.3, 0.2),
#'                                   rnorm(300, 0.7, 0.3))
#' fit <- sylvanix(y ~ x, d, family = dpm(), num_trees = 50, chains = 2,
#'                 warmup = 300, draws = 300, seed = 1)
#' summary(fit)
#' plot(error_density(fit))
#' }
#' @name dpm_families
NULL

#' @rdname dpm_families
#' @export
dpm <- function(alpha = NULL, alpha_grid = NULL, alpha_logprior = NULL, nu = 3,
                lambda = NULL, kappa0 = NULL, mu0 = 0) {
  new_family("dpm", "dpm", "identity",
             options = dpm_options(alpha, alpha_grid, alpha_logprior, nu, lambda, kappa0, mu0))
}

#' @rdname dpm_families
#' @export
dpm_aft <- function(alpha = NULL, alpha_grid = NULL, alpha_logprior = NULL, nu = 3,
                    lambda = NULL, kappa0 = NULL, mu0 = 0) {
  new_family("dpm_aft", "dpm_aft", "mixture",
             options = dpm_options(alpha, alpha_grid, alpha_logprior, nu, lambda, kappa0, mu0))
}

dpm_options <- function(alpha, alpha_grid, alpha_logprior, nu, lambda, kappa0, mu0) {
  positive <- function(x, name) if (!is.null(x)) check_scalar_positive(x, name)
  alpha <- positive(alpha, "alpha")
  nu <- positive(nu, "nu")
  lambda <- positive(lambda, "lambda")
  kappa0 <- positive(kappa0, "kappa0")
  if (!is.numeric(mu0) || length(mu0) != 1L || !is.finite(mu0)) {
    abort("`mu0` must be one finite number.")
  }
  if (!is.null(alpha_grid)) {
    if (!is.numeric(alpha_grid) || !length(alpha_grid) || anyNA(alpha_grid) ||
        any(!is.finite(alpha_grid)) || any(alpha_grid <= 0)) {
      abort("`alpha_grid` must be one or more positive finite numbers.")
    }
    if (!is.null(alpha)) abort("Give either a fixed `alpha` or an `alpha_grid` to learn it on, not both.")
  }
  if (!is.null(alpha_logprior)) {
    if (is.null(alpha_grid)) abort("`alpha_logprior` needs the `alpha_grid` it weights.")
    if (!is.numeric(alpha_logprior) || length(alpha_logprior) != length(alpha_grid) ||
        anyNA(alpha_logprior) || any(alpha_logprior == Inf)) {
      abort("`alpha_logprior` must have one value (a log weight, not +Inf) per value of ",
            "`alpha_grid` (", length(alpha_grid), ").")
    }
  }
  list(alpha = alpha, alpha_grid = alpha_grid, alpha_logprior = alpha_logprior, nu = nu,
       lambda = lambda, kappa0 = kappa0, mu0 = mu0)
}

# ---- response and prior ----------------------------------------------------------

check_mixture_weights <- function(fam, w) {
  if (any(w != 0 & w != 1)) {
    abort("The ", fam$family, " family takes no weights other than 0 and 1.")
  }
}

dpm_response <- function(fam, y, w) {
  if (inherits(y, "Surv")) {
    abort("dpm() takes an uncensored numeric response; for censored survival times, ",
          "Surv(time, status), use dpm_aft().")
  }
  check_mixture_weights(fam, w)
  y <- numeric_response(fam, y)
  list(y = y, w = w, info = list())
}

dpm_aft_response <- function(fam, y, w) {
  check_mixture_weights(fam, w)
  s <- surv_times(fam, y, w)
  m <- aft_marginal(aft("lognormal"), log(s$time), w, s$event)
  list(y = log(s$time), w = w,
       info = list(event = s$event, time = s$time, times = time_grid(s$time),
                   location = m$location))
}

# The prior, scaled by a first guess of the noise level: the residual
# standard deviation of a linear fit on the model's variables (a censored
# log-normal regression for survival times), as BART's usual default, with
# the Gaussian family's quantile rule. The number of observations the
# mixture was fitted to goes with it.
dpm_design_info <- function(fam, y, w, info, frame) {
  X <- linear_design(frame)
  s <- if (is.null(info$event)) linear_residual_sd(y, w, X)
       else censored_residual_sd(y, w, info$event, X)
  list(prior = dpm_prior(fam, s, length(y)), mixture_n = length(y))
}

# Model matrix of the variables for a first linear fit: missing numbers
# take the column mean, missing levels a level of their own; NULL when it
# would fit the data exactly.
linear_design <- function(frame) {
  n <- nrow(frame)
  cols <- lapply(frame, function(v) {
    if (is.numeric(v) || is.logical(v)) {
      v <- as.numeric(v)
      v[is.na(v)] <- if (all(is.na(v))) 0 else mean(v, na.rm = TRUE)
      v
    } else {
      addNA(factor(v), ifany = TRUE)
    }
  })
  X <- if (length(cols)) stats::model.matrix(~ ., as_frame(cols, n)) else matrix(1, n, 1)
  if (ncol(X) >= n - 1L) NULL else X
}

linear_residual_sd <- function(y, w, X) {
  if (is.null(X)) return(wsd(y, w))
  fit <- stats::lm.wfit(X, y, w)
  df <- sum(w > 0) - fit$rank
  if (df < 1) return(wsd(y, w))
  s <- sqrt(sum(w * fit$residuals^2) / df)
  if (is.finite(s) && s > 0) s else wsd(y, w)
}

censored_residual_sd <- function(y, w, event, X) {
  fallback <- aft_marginal(aft("lognormal"), y, w, event)$scale
  if (is.null(X)) return(fallback)
  fit <- tryCatch(survival::survreg(survival::Surv(exp(y), event) ~ X - 1, weights = w,
                                    dist = "lognormal"),
                  error = function(e) NULL, warning = function(e) NULL)
  if (is.null(fit) || !is.finite(fit$scale)) fallback else fit$scale
}

# Concentration with about `clusters` expected clusters among n
# observations: alpha log(1 + n / alpha) = clusters.
alpha_for_clusters <- function(clusters, n) {
  stats::uniroot(function(a) a * log1p(n / a) - clusters, c(1e-8, 1e8), tol = 1e-10)$root
}

# The prior, with every default filled in from the error scale s.
dpm_prior <- function(fam, s, n) {
  o <- fam$options
  nu <- o$nu %||% 3
  lambda <- o$lambda %||% (s^2 * stats::qchisq(0.1, nu) / nu)
  grid <- o$alpha_grid %||% if (!is.null(o$alpha)) o$alpha else {
    lo <- alpha_for_clusters(1.1, max(n, 2))
    hi <- alpha_for_clusters(max(3, sqrt(n)), max(n, 2))
    exp(seq(log(lo), log(hi), length.out = 50))
  }
  list(nu = nu, lambda = lambda, kappa0 = o$kappa0 %||% 0.25, mu0 = o$mu0 %||% 0,
       alpha = o$alpha %||% grid[which.min(abs(log(grid)))], alpha_grid = grid,
       alpha_logprior = o$alpha_logprior %||% numeric(length(grid)),
       update_alpha = is.null(o$alpha))
}

dpm_spec <- function(prior) {
  list(alpha_logprior = prior$alpha_logprior, alpha_grid = prior$alpha_grid,
       update_alpha = prior$update_alpha, alpha = prior$alpha, k_0 = prior$kappa0,
       mu_0 = prior$mu0, lambda = prior$lambda, nu = prior$nu)
}

# Rows of prior_summary(): cluster variance and mean, and the concentration.
dpm_prior_rows <- function(spec, options, num) {
  grid <- spec$alpha_grid
  src <- function(...) if (any(!vapply(options[c(...)], is.null, TRUE))) "user" else "data"
  list(
    c("cluster variance v", sprintf("v ~ %s * %s / chi-square(%s)", num(spec$nu), num(spec$lambda),
                                    num(spec$nu)), src("lambda")),
    c("cluster mean", sprintf("N(%s, v / %s)", num(spec$mu_0), num(spec$k_0)), src("kappa0")),
    c("concentration alpha",
      if (!spec$update_alpha) sprintf("fixed at %s", num(spec$alpha))
      else sprintf("%s over %d values from %s to %s",
                   if (is.null(options$alpha_logprior)) "uniform" else "given weights",
                   length(grid), num(min(grid)), num(max(grid))),
      if (is.null(options$alpha) && is.null(options$alpha_grid)) "data" else "user")
  )
}

# ---- the stored mixture ---------------------------------------------------------------

# Components of each draw's predictive error law: a list over draws of
# list(mean, sd, weight) for the clusters, plus the new-cluster Student t
# (location, scale, weight, degrees of freedom).
mixture_components <- function(aux, info) {
  mix <- attr(aux, "mixture")
  if (is.null(mix)) abort("The draws lack the stored mixture.")
  p <- info$prior
  n <- info$mixture_n
  u <- sqrt((1 / p$kappa0 + 1) * p$lambda)
  alpha <- aux_column(aux, "alpha")
  center <- aux_column(aux, "center")
  lapply(seq_along(mix), function(d) {
    m <- mix[[d]]
    total <- n + alpha[d]
    list(mean = m[1, ], sd = m[2, ], weight = n * m[3, ] / total,
         t_location = p$mu0 - center[d], t_scale = u, t_weight = alpha[d] / total, nu = p$nu)
  })
}

# Predictive density (or survival function) of the error at residuals r
# (draws x observations), draw by draw.
mixture_law <- function(r, comps, survival = FALSE, log = FALSE) {
  out <- r
  for (d in seq_along(comps)) {
    c <- comps[[d]]
    x <- r[d, ]
    z <- (x - c$t_location) / c$t_scale
    v <- c$t_weight * (if (survival) stats::pt(z, c$nu, lower.tail = FALSE)
                       else stats::dt(z, c$nu) / c$t_scale)
    for (j in seq_along(c$mean)) {
      v <- v + c$weight[j] * (if (survival) stats::pnorm(x, c$mean[j], c$sd[j], lower.tail = FALSE)
                              else stats::dnorm(x, c$mean[j], c$sd[j]))
    }
    out[d, ] <- if (log) base::log(v) else v
  }
  out
}

# The predictive error density of every draw at the points x.
mixture_density_at <- function(x, aux, info) {
  comps <- mixture_components(aux, info)
  mixture_law(matrix(x, length(comps), length(x), byrow = TRUE), comps)
}

# One error per draw and observation from the predictive law.
mixture_draws <- function(comps, n_obs) {
  out <- matrix(0, length(comps), n_obs)
  for (d in seq_along(comps)) {
    c <- comps[[d]]
    k <- sample.int(length(c$mean) + 1L, n_obs, replace = TRUE, prob = c(c$weight, c$t_weight))
    new <- k > length(c$mean)
    e <- stats::rnorm(n_obs, c$mean[pmin(k, length(c$mean))], c$sd[pmin(k, length(c$mean))])
    e[new] <- c$t_location + c$t_scale * stats::rt(sum(new), c$nu)
    out[d, ] <- e
  }
  out
}

dpm_mean <- function(fam, eta, aux, info) {
  comps <- mixture_components(aux, info)
  shift <- vapply(comps, function(c) sum(c$weight * c$mean) + c$t_weight * c$t_location, 0)
  eta[[1]] + shift
}

dpm_simulate <- function(fam, eta, aux, info, w) {
  e <- eta[[1]]
  e + mixture_draws(mixture_components(aux, info), ncol(e))
}

# Weighted log predictive density of the error at each residual, natively:
# `eta[[1]]` is a draws matrix or the chains' matrices, read in place. With
# `event`, censored times take the log survival probability and events the
# log-time density less log t.
mixture_log_lik <- function(y, w, eta, aux, info, event = NULL) {
  mix <- attr(aux, "mixture")
  if (is.null(mix)) abort("The draws lack the stored mixture.")
  parts <- if (is.list(eta[[1]])) eta[[1]] else list(eta[[1]])
  sylvanix_mixture_loglik(as.numeric(y), as.numeric(w), parts, mix, aux_column(aux, "alpha"),
                          aux_column(aux, "center"), info$prior, info$mixture_n,
                          as.numeric(event %||% numeric()))
}

dpm_log_lik <- function(fam, y, w, eta, aux, info, native) {
  mixture_log_lik(y, w, eta, aux, info)
}

# ---- censored log times ---------------------------------------------------------------

dpm_aft_setup <- function(fam, y, w, info) {
  list(spec = c(dpm_spec(info$prior), list(event = info$event)), offset = info$location,
       scale = clamp(diff(range(y)) / 4, 0.25, 3))
}

dpm_aft_survival <- function(fam, eta, aux, info, times = NULL) {
  comps <- mixture_components(aux, info)
  over_times(checked_times(times, info, from_zero = TRUE), function(t) {
    mixture_law(log(t) - eta[[1]], comps, survival = TRUE)
  })
}

dpm_aft_hazard <- function(fam, eta, aux, info, times = NULL) {
  comps <- mixture_components(aux, info)
  over_times(checked_times(times, info), function(t) {
    r <- log(t) - eta[[1]]
    mixture_law(r, comps) / (t * mixture_law(r, comps, survival = TRUE))
  })
}

# The median: the error's predictive median added to the predictor, the
# median found by bisection of the survival function draw by draw.
dpm_aft_median <- function(fam, eta, aux, info) {
  comps <- mixture_components(aux, info)
  med <- vapply(comps, function(c) {
    f <- function(x) mixture_law(matrix(x), list(c), survival = TRUE)[1, 1] - 0.5
    lo <- min(c$mean - 10 * c$sd, c$t_location - 10 * c$t_scale)
    hi <- max(c$mean + 10 * c$sd, c$t_location + 10 * c$t_scale)
    stats::uniroot(f, c(lo, hi), tol = 1e-10)$root
  }, 0)
  exp(eta[[1]] + med)
}

# Mean survival time of the occupied clusters: E exp(e) of their normals.
dpm_aft_mean <- function(fam, eta, aux, info) {
  comps <- mixture_components(aux, info)
  factor <- vapply(comps, function(c) {
    sum(c$weight * exp(c$mean + c$sd^2 / 2)) / sum(c$weight)
  }, 0)
  exp(eta[[1]]) * factor
}

dpm_aft_simulate <- function(fam, eta, aux, info, w) {
  e <- eta[[1]]
  exp(e + mixture_draws(mixture_components(aux, info), ncol(e)))
}

# Time-scale censored log-likelihood: the log-time density less log t for
# events, the survival probability for censored times.
dpm_aft_log_lik <- function(fam, y, w, eta, aux, info, native) {
  mixture_log_lik(y, w, eta, aux, info, event = info$event)
}

register_family(
  "dpm",
  response = dpm_response,
  setup = function(fam, y, w, info) {
    list(spec = dpm_spec(info$prior), offset = wmean(y, w), scale = gaussian_mean_scale(y, w))
  },
  mean = dpm_mean,
  simulate = dpm_simulate,
  log_lik = dpm_log_lik,
  log_lik_parts = TRUE,
  design_info = dpm_design_info,
  unidentified = "center",
  error_density = function(fam, x, aux, info) mixture_density_at(x, aux, info)
)

register_family(
  "dpm_aft",
  response = dpm_aft_response,
  setup = dpm_aft_setup,
  mean = dpm_aft_mean,
  simulate = dpm_aft_simulate,
  types = list(survival = dpm_aft_survival, hazard = dpm_aft_hazard, median = dpm_aft_median,
               lp = function(fam, eta, aux, info) eta[[1]]),
  keep_missing = TRUE,
  log_lik = dpm_aft_log_lik,
  log_lik_parts = TRUE,
  design_info = dpm_design_info,
  unidentified = "center",
  error_density = function(fam, x, aux, info) mixture_density_at(x, aux, info),
  check = function(object, ndraws, ...) survival_check(object, ndraws, ...)
)
