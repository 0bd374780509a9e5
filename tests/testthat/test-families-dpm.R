# Dirichlet-process mixtures of normals as the error law, plain and for
# censored log times: the mixture updates against the exact posterior of a
# three-observation problem, and fits with trees.

dpm_spec <- function(alpha = 1, grid = c(0.3, 1, 3), logprior = numeric(length(grid)),
                     update_alpha = TRUE, k_0 = 0.5, mu_0 = 0, lambda = 0.5, nu = 4,
                     event = NULL) {
  s <- list(alpha_logprior = logprior, alpha_grid = grid, update_alpha = update_alpha,
            alpha = alpha, k_0 = k_0, mu_0 = mu_0, lambda = lambda, nu = nu)
  if (!is.null(event)) s$event <- as.numeric(event)
  s
}

# log marginal likelihood of values x forming one cluster under the
# normal-scaled-inverse-chi-square base measure.
nix_log_marginal <- function(x, s) {
  m <- length(x)
  if (m == 0) return(0)
  kn <- s$k_0 + m
  ss <- sum((x - mean(x))^2) + m * s$k_0 / kn * (mean(x) - s$mu_0)^2
  lgamma((s$nu + m) / 2) - lgamma(s$nu / 2) + 0.5 * log(s$k_0 / kn) - m / 2 * log(pi) +
    s$nu / 2 * log(s$nu * s$lambda) - (s$nu + m) / 2 * log(s$nu * s$lambda + ss)
}

# The same for a cluster holding censored values: those are integrated over
# (their value, infinity).
block_log_marginal <- function(x, censored, s) {
  if (!any(censored)) return(nix_log_marginal(x, s))
  stopifnot(sum(censored) == 1)
  c0 <- x[censored]
  f <- function(z) vapply(z, function(v) exp(nix_log_marginal(c(x[!censored], v), s)), 0)
  log(stats::integrate(f, c0, Inf, rel.tol = 1e-10)$value)
}

test_that("the mixture samples the exact posterior of three observations", {
  # With the predictor fixed at 0, the posterior over the five partitions of
  # three residuals and the grid of alpha is prior (Chinese restaurant
  # process) times each cluster's marginal likelihood. An observation with
  # weight 0 is allocated by the prior alone; a censored one is integrated
  # above its censoring point.
  h <- load_harness("families_direct.cpp")
  y <- c(-1.5, -1.1, 1.6)
  partitions <- list(list(1:3), list(1:2, 3), list(c(1, 3), 2), list(2:3, 1), list(1, 2, 3))
  cases <- list(
    plain = list(family = "dpm", w = c(1, 1, 1), event = NULL),
    zero_weight = list(family = "dpm", w = c(1, 1, 0), event = NULL),
    censored = list(family = "dpm_aft", w = c(1, 1, 1), event = c(1, 1, 0))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    spec <- dpm_spec(event = cs$event)
    censored <- if (is.null(cs$event)) c(FALSE, FALSE, FALSE) else cs$event == 0
    lp <- outer(seq_along(partitions), seq_along(spec$alpha_grid), function(p, g) {
      mapply(function(pp, a) {
        blocks <- partitions[[pp]]
        sizes <- lengths(blocks)
        crp <- length(blocks) * log(a) + sum(lgamma(sizes)) + lgamma(a) - lgamma(a + 3)
        lik <- sum(vapply(blocks, function(b) {
          keep <- b[cs$w[b] > 0]
          block_log_marginal(y[keep], censored[keep], spec)
        }, 0))
        crp + lik + spec$alpha_logprior[match(a, spec$alpha_grid)]
      }, p, spec$alpha_grid[g])
    })
    p <- exp(lp - max(lp))
    p <- p / sum(p)
    clusters <- lengths(partitions)
    out <- h$aux_chain(cs$family, "", y, cs$w, spec, matrix(0, 1, 3), 20000)$draws
    expect_mc_mean(out[, "clusters"] == 1, sum(p[clusters == 1, ]), info = nm)
    expect_mc_mean(out[, "clusters"] == 3, sum(p[clusters == 3, ]), info = nm)
    expect_mc_mean(out[, "alpha"], sum(t(p) * spec$alpha_grid), info = nm)
    if (nm != "censored") {
      # E[center | partition]: cluster-size-weighted posterior means of the
      # cluster means (a weightless observation leaves its cluster at the
      # prior mean 0).
      centers <- vapply(partitions, function(blocks) {
        sum(vapply(blocks, function(b) {
          keep <- b[cs$w[b] > 0]
          length(b) / 3 * sum(y[keep]) / (spec$k_0 + length(keep))
        }, 0))
      }, 0)
      expect_mc_mean(out[, "center"], sum(rowSums(p) * centers), info = nm)
    }
  }
})

test_that("a mixture fit stores its state so that the recorded log-likelihood can be rebuilt", {
  # Each draw's log-likelihood is that of the posterior predictive error law:
  # the stored clusters (means relative to the stored predictor, sds,
  # shares) plus the new-cluster Student t, from the stored alpha and
  # center. The censored variant uses the survival function for censored
  # times. With every time observed it is the plain mixture, draw for draw.
  set.seed(8)
  n <- 120
  X <- matrix(runif(n * 2), n, 2)
  f <- sin(2 * pi * X[, 1])
  y <- f + ifelse(runif(n) < 0.3, rnorm(n, 1.5, 0.3), rnorm(n, -0.6, 0.4))
  lc <- runif(n, -1, 3)
  spec <- dpm_spec(grid = exp(seq(-2, 2, length.out = 9)))
  ctl <- fit_control(num_trees = 10L, num_burn = 30L, num_draws = 20L)
  rebuild <- function(fit, y, event) {
    u <- sqrt((1 / spec$k_0 + 1) * spec$lambda)
    vapply(seq_len(nrow(fit$eta[[1]])), function(d) {
      m <- matrix(fit$mixture_flat[(fit$mixture_start[d] + 1):fit$mixture_start[d + 1]], 3)
      alpha <- fit$aux[d, 1]
      center <- fit$aux[d, 3]
      expect_equal(fit$aux[d, 2], ncol(m))
      expect_equal(sum(m[3, ]), 1)
      expect_equal(sum(m[1, ] * m[3, ]), 0, tolerance = 1e-10)
      r <- y - fit$eta[[1]][d, ]
      t_part <- (r - (spec$mu_0 - center)) / u
      dens <- alpha / (n + alpha) * dt(t_part, spec$nu) / u
      surv <- alpha / (n + alpha) * pt(t_part, spec$nu, lower.tail = FALSE)
      for (j in seq_len(ncol(m))) {
        dens <- dens + n * m[3, j] / (n + alpha) * dnorm(r, m[1, j], m[2, j])
        surv <- surv + n * m[3, j] / (n + alpha) * pnorm(r, m[1, j], m[2, j], lower.tail = FALSE)
      }
      sum(ifelse(event > 0, log(dens), log(surv)))
    }, 0)
  }
  set.seed(3)
  plain <- call_fit(X, y, ctl, family = "dpm", spec = spec)
  expect_equal(rebuild(plain, y, rep(1, n)), plain$loglik[, 1], tolerance = 1e-8)
  pred <- predict_fit(plain, X, soft = FALSE)[[1]]
  expect_equal(pred, plain$eta[[1]], tolerance = 1e-10)

  set.seed(3)
  all_events <- call_fit(X, y, ctl, family = "dpm_aft", spec = c(spec, list(event = rep(1, n))))
  expect_identical(all_events$eta, plain$eta)
  expect_identical(all_events$mixture_flat, plain$mixture_flat)

  ev <- as.numeric(y <= lc)
  yc <- pmin(y, lc)
  cens <- call_fit(X, yc, ctl, family = "dpm_aft", spec = c(spec, list(event = ev)))
  expect_equal(rebuild(cens, yc, ev), cens$loglik[, 1], tolerance = 1e-8)
})
