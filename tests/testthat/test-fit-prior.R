# With every observation weight 0 the likelihood is flat, so the chain must
# sample the prior: tree shapes from the branching prior, leaf values
# N(0, sigma_mu^2), random intercepts N(0, tau^2). Each statistic is a mean
# over kept draws; its Monte Carlo standard error comes from batch means
# (20 batches), and a check fails beyond 4.5 standard errors (a false alarm
# about once in 150,000 checks for a normal estimate).

# Distribution of the number of leaves under p(d) = gamma (1 + d)^-beta.
leaf_count_prior <- function(gamma = 0.95, beta = 2, max_depth = 14, max_leaves = 60) {
  f <- c(1, numeric(max_leaves - 1))  # below max_depth: a leaf
  for (d in max_depth:0) {
    p <- gamma * (1 + d)^(-beta)
    conv <- stats::convolve(f, rev(f), type = "open")[seq_len(max_leaves - 1)]
    f <- (1 - p) * c(1, numeric(max_leaves - 1)) + p * c(0, conv)
  }
  f
}

prior_fit <- function(control, family = "gaussian", spec = list(sigma_hat = 1), ranef = list(),
                      n = 20) {
  set.seed(2024)
  X <- matrix(runif(n * 2), n, 2)
  call_fit(X, rnorm(n), control, family = family, spec = spec, w = rep(0, n), ranef = ranef)
}

prior_control <- function(...) {
  utils::modifyList(fit_control(num_trees = 40L, num_burn = 200L, num_draws = 1500L,
                                update_sigma_mu = FALSE, sigma_mu = 0.4), list(...))
}

# Per draw: mean leaf count, share of single-leaf and two-leaf trees, mean
# squared leaf value and share of leaf values within one sigma_mu, for
# forest f (1-based) of a fit.
forest_series <- function(fit, f, sigma) {
  D <- nrow(fit$sigma_mu)
  T <- fit$num_trees
  S <- sum(T)
  offset <- c(0, cumsum(T))[f]
  starts <- fit$tree_start
  res <- matrix(0, D, 5)
  for (d in seq_len(D)) {
    j <- (d - 1) * S + offset + seq_len(T[f])
    st <- stored_trees(fit$forest_flat, starts[c(j, max(j) + 1)])
    v <- unlist(st$values)
    res[d, ] <- c(mean(st$leaves), mean(st$leaves == 1), mean(st$leaves == 2),
                  mean(v^2), mean(abs(v) < sigma))
  }
  res
}

check_forest_prior <- function(series, sigma, info) {
  prior <- leaf_count_prior()
  mean_leaves <- sum(seq_along(prior) * prior)
  targets <- c(mean_leaves, prior[1], prior[2], sigma^2, stats::pnorm(1) - stats::pnorm(-1))
  for (s in seq_along(targets)) expect_mc_mean(series[, s], targets[s], info = paste(info, s))
}

test_that("the leaf-count prior is what the recursion says", {
  prior <- leaf_count_prior()
  expect_equal(sum(prior), 1, tolerance = 1e-10)
  expect_equal(prior[1], 0.05)
  expect_equal(prior[2], 0.95 * (1 - 0.95 / 4)^2)
})

test_that("one forest samples the tree prior when every weight is 0", {
  fit <- prior_fit(prior_control())
  check_forest_prior(forest_series(fit, 1, 0.4), 0.4, "gaussian")
})

test_that("two forests, separate or sharing a topology, sample their priors", {
  for (share in c(FALSE, TRUE)) {
    fit <- prior_fit(prior_control(K = 2, num_trees = c(40L, 40L), sigma_mu = c(0.4, 0.7),
                                   share_forests = share),
                     family = "gaussian_ls", spec = list())
    for (f in 1:2) {
      sigma <- c(0.4, 0.7)[f]
      check_forest_prior(forest_series(fit, f, sigma), sigma, paste(share, f))
    }
    if (share) expect_identical(fit$counts[[1]], fit$counts[[2]])
  }
})

test_that("random intercepts sample N(0, tau^2), and tau its half-Cauchy prior", {
  n <- 20
  levels <- c(rep(0:9, 2))  # level 10 has no observation
  ranef <- list(list(label = "g", levels = levels, num_levels = 11L))
  fit <- prior_fit(prior_control(num_trees = 5L, update_tau = FALSE, sigma_mu = 0.6),
                   ranef = ranef)
  u <- fit$ranef[[1]]
  expect_identical(unique(fit$tau[[1]][, 1]), 0.6)
  expect_mc_mean(rowMeans(u^2), 0.36)
  expect_mc_mean(rowMeans(abs(u) < 0.6), stats::pnorm(1) - stats::pnorm(-1))
  expect_mc_mean(u[, 11]^2, 0.36)

  # tau's prior is half-Cauchy with scale 0.6: median 0.6; given tau the
  # effects are N(0, tau^2)
  fit <- prior_fit(prior_control(num_trees = 5L, update_tau = TRUE, sigma_mu = 0.6,
                                 num_draws = 4000L), ranef = ranef)
  tau <- fit$tau[[1]][, 1]
  expect_mc_mean(as.numeric(tau < 0.6), 0.5)
  expect_mc_mean(as.numeric(tau < 0.6 * tan(pi / 8)), 0.25)
  expect_mc_mean(rowMeans((fit$ranef[[1]] / tau)^2), 1)
})

test_that("leaf values and the noise level follow their joint posterior", {
  # Trees that never split: y_i = M + e_i with M the sum of T leaf values,
  # M ~ N(0, T sigma_mu^2), sigma half-Cauchy(0, s) or sigma^2 ~ df lambda /
  # chisq_df. The posterior of (M, sigma) is computed on a grid and compared
  # with the chain.
  set.seed(77)
  n <- 30
  y <- rnorm(n, 0.7, 1.3)
  T <- 4L
  sigma_mu <- 0.5
  s <- 1
  m_grid <- seq(-2, 3, length.out = 600)
  s_grid <- seq(0.3, 4, length.out = 800)
  ss <- sum((y - mean(y))^2)
  priors <- list(
    list(spec = list(sigma_hat = s), log_prior = function(sg) dcauchy(sg, 0, s, log = TRUE)),
    # sigma^2 ~ Inv-Gamma(df / 2, df lambda / 2), as a density of sigma
    list(spec = list(sigma_hat = s, sigma_df = 3, sigma_lambda = 2.5),
         log_prior = function(sg) dgamma(sg^-2, 1.5, rate = 1.5 * 2.5, log = TRUE) - 3 * log(sg))
  )
  for (prior in priors) {
    fit <- call_fit(matrix(runif(n), n, 1), y,
                    fit_control(num_trees = T, gamma = 0, num_burn = 200L, num_draws = 6000L,
                                update_sigma_mu = FALSE, sigma_mu = sigma_mu),
                    spec = prior$spec)
    M <- fit$eta[[1]][, 1]
    sigma <- fit$aux[, 1]
    lp <- outer(m_grid, s_grid, function(m, sg) {
      dnorm(m, 0, sqrt(T) * sigma_mu, log = TRUE) - n * log(sg) -
        (ss + n * (mean(y) - m)^2) / (2 * sg^2) + prior$log_prior(sg)
    })
    p <- exp(lp - max(lp))
    p <- p / sum(p)
    mean_M <- sum(p * m_grid)
    sd_M <- sqrt(sum(p * (m_grid - mean_M)^2))
    mean_sigma <- sum(t(p) * s_grid)
    expect_mc_mean(M, mean_M)
    expect_mc_mean((M - mean_M)^2, sd_M^2)
    expect_mc_mean(sigma, mean_sigma)
  }
})

# sigma_mu's prior with scale s and df degrees of freedom (0: half-Cauchy):
# its log density and its quantile function.
leaf_scale_priors <- list(
  "half-Cauchy" = list(df = 0, log_dens = function(x, s) dcauchy(x, 0, s, log = TRUE),
                       quantile = function(q, s) s * tan(pi * q / 2)),
  "inverse chi-square, 4 df" = list(
    df = 4, log_dens = function(x, s) -5 * log(x) - 4 * s^2 / (2 * x^2),
    quantile = function(q, s) s * sqrt(4 / qchisq(1 - q, 4)))
)

test_that("the leaf scale is drawn from its prior and its posterior", {
  # Every weight 0: sigma_mu follows its prior around its control value, the
  # leaf values N(0, sigma_mu^2) given it, through the exact rescaling of a
  # normal-mean forest and the random-walk one of a log-scale forest, hard
  # or soft.
  cases <- list(list(prior = "half-Cauchy", soft = FALSE),
                list(prior = "inverse chi-square, 4 df", soft = FALSE),
                list(prior = "inverse chi-square, 4 df", soft = TRUE))
  for (cs in cases) {
    pr <- leaf_scale_priors[[cs$prior]]
    nm <- paste(cs$prior, if (cs$soft) "soft")
    fit <- prior_fit(prior_control(K = 2, num_trees = c(10L, 10L), sigma_mu = c(0.4, 0.7),
                                   update_sigma_mu = TRUE, num_draws = 4000L,
                                   sigma_mu_df = pr$df, soft = cs$soft),
                     family = "gaussian_ls", spec = list())
    for (f in 1:2) {
      scale <- c(0.4, 0.7)[f]
      sm <- fit$sigma_mu[, f]
      for (q in c(0.25, 0.5, 0.9)) {
        expect_mc_mean(as.numeric(sm < pr$quantile(q, scale)), q, info = paste(nm, f, q))
      }
      ratio <- forest_series(fit, f, 1)[, 4] / sm^2
      expect_mc_mean(ratio, 1, info = nm)
    }
  }

  # Trees that never split, sigma_mu drawn: with M integrated out,
  # p(sigma_mu, sigma | y) is proportional to prior(sigma_mu; s_mu)
  # halfCauchy(sigma; 1) sigma^-(n - 1) exp(-ss / (2 sigma^2))
  # N(ybar; 0, T sigma_mu^2 + sigma^2 / n), computed on a grid of logs.
  set.seed(78)
  n <- 30
  y <- rnorm(n, 0.7, 1.3)
  T <- 4L
  s_mu <- 0.25
  ss <- sum((y - mean(y))^2)
  u <- seq(log(s_mu) - 8, log(s_mu) + 6, length.out = 700)
  v <- seq(log(0.4), log(4), length.out = 500)
  for (nm in names(leaf_scale_priors)) {
    pr <- leaf_scale_priors[[nm]]
    fit <- call_fit(matrix(runif(n), n, 1), y,
                    fit_control(num_trees = T, gamma = 0, num_burn = 200L, num_draws = 6000L,
                                update_sigma_mu = TRUE, sigma_mu = s_mu, sigma_mu_df = pr$df))
    lp <- outer(u, v, function(a, b) {
      sm <- exp(a)
      sg <- exp(b)
      a + b + pr$log_dens(sm, s_mu) + dcauchy(sg, 0, 1, log = TRUE) -
        (n - 1) * b - ss / (2 * sg^2) + dnorm(mean(y), 0, sqrt(T * sm^2 + sg^2 / n), log = TRUE)
    })
    p <- exp(lp - max(lp))
    p <- p / sum(p)
    pu <- rowSums(p)
    median_u <- u[which.min(abs(cumsum(pu) - 0.5))]
    shrink <- outer(exp(2 * u) * T, exp(2 * v) / n, function(a, b) a / (a + b))
    expect_mc_mean(log(fit$sigma_mu[, 1]), sum(pu * u), info = nm)
    expect_mc_mean(as.numeric(fit$sigma_mu[, 1] < exp(median_u)), sum(pu[u < median_u]),
                   info = nm)
    expect_mc_mean(fit$eta[[1]][, 1], mean(y) * sum(p * shrink), info = nm)
    # Only the sum of the T leaf values meets the data, so given it they are
    # N(0, sigma_mu^2) conditioned on that sum: their squared deviations from
    # their mean add up to sigma_mu^2 chi-square(T - 1).
    spread <- vapply(seq_len(nrow(fit$sigma_mu)), function(d) {
      v <- unlist(stored_trees(fit$forest_flat, fit$tree_start[(d - 1) * T + seq_len(T + 1)])$values)
      sum((v - mean(v))^2)
    }, 1)
    expect_mc_mean(spread / fit$sigma_mu[, 1]^2, T - 1, info = nm)
  }
})

test_that("a single tree splits with its exact posterior probability", {
  # One binary column: a root split always separates x = 0 from x = 1, and
  # nothing below it can divide the data further. With the leaf values
  # integrated out, P(root split | y, sigma) has a closed form; sigma is
  # integrated on a grid.
  set.seed(83)
  n <- 40
  x <- rep(0:1, each = n / 2)
  y <- 0.45 * x + rnorm(n)
  sigma_mu <- 0.5
  gamma <- 0.6
  fit <- call_fit(matrix(x, n, 1), y,
                  fit_control(num_trees = 1L, gamma = gamma, num_burn = 500L, num_draws = 8000L,
                              update_sigma_mu = FALSE, sigma_mu = sigma_mu),
                  spec = list(sigma_hat = 1))
  split <- as.numeric(fit$counts[[1]][, 1] > 0)

  log_marginal <- function(v, sg) {  # v ~ N(0, sg^2 I + sigma_mu^2 11')
    m <- length(v)
    r <- sigma_mu^2 / (sg^2 + m * sigma_mu^2)
    -0.5 * (m * log(2 * pi * sg^2) + log(1 + m * sigma_mu^2 / sg^2) +
              (sum(v^2) - r * sum(v)^2) / sg^2)
  }
  s_grid <- seq(0.3, 4, length.out = 4000)
  l_split <- vapply(s_grid, function(sg) {
    log(gamma) + log_marginal(y[x == 0], sg) + log_marginal(y[x == 1], sg)
  }, 1) + dcauchy(s_grid, 0, 1, log = TRUE)
  l_leaf <- vapply(s_grid, function(sg) log(1 - gamma) + log_marginal(y, sg), 1) +
    dcauchy(s_grid, 0, 1, log = TRUE)
  top <- max(l_split, l_leaf)
  p_split <- sum(exp(l_split - top)) / (sum(exp(l_split - top)) + sum(exp(l_leaf - top)))
  expect_gt(p_split, 0.2)
  expect_lt(p_split, 0.8)
  expect_mc_mean(split, p_split)
})
