# The fitting context and the leaf targets on one split node, recomputed in R.

# Unit log density, score and information of the two families the fixture
# builds, for observation i (1-based) at predictor column `row`; k is 0-based.
family_units <- function(setup) {
  y <- setup$y
  if (setup$family == "gaussian") {
    tau <- setup$sigma^-2
    list(logdens = function(i, row) -0.5 * (y[i] - row[1])^2 * tau,
         score = function(i, row, k) (y[i] - row[1]) * tau,
         info = function(i, row, k) tau)
  } else {
    z <- function(i, row) (y[i] - row[1]) * exp(-row[2])
    list(logdens = function(i, row) -0.9189385332046728 - row[2] - 0.5 * z(i, row)^2,
         score = function(i, row, k) if (k == 0) z(i, row) * exp(-row[2]) else z(i, row)^2 - 1,
         info = function(i, row, k) if (k == 0) exp(-2 * row[2]) else 2 * z(i, row)^2)
  }
}

# Likelihood sums over a node's observations (0-based idx) with predictor k
# set to v, and score and information weighted by the columns of `mult`.
node_sums <- function(setup, eta, idx, v, mult) {
  u <- family_units(setup)
  k <- setup$forest
  mult <- as.matrix(mult)
  out <- list(ll = 0, g = numeric(ncol(mult)), H = matrix(0, ncol(mult), ncol(mult)))
  for (j in seq_along(idx)) {
    i <- idx[j] + 1
    w <- setup$w[i]
    if (w == 0) next
    row <- eta[, i]
    row[k + 1] <- v[j]
    info <- w * u$info(i, row, k)
    if (!is.finite(info) || info < 0) info <- 0
    out$ll <- out$ll + w * u$logdens(i, row)
    out$g <- out$g + mult[j, ] * w * u$score(i, row, k)
    out$H <- out$H + tcrossprod(mult[j, ]) * info
  }
  out
}

multipliers <- function(node) if (length(node$weights)) node$weights else rep(1, length(node$support))

# Fixtures: hard and soft trees, both families, both predictors of the
# location-scale family; one zero-weight observation carries a NaN predictor.
target_setup <- function(family, soft, forest = NULL, n = 40) {
  s <- moves_setup(n = n, soft = soft, family = family, zero_weights = FALSE,
                   forest = if (is.null(forest)) (if (family == "gaussian") 0L else 1L) else forest)
  s$w <- runif(n, 0.5, 2)
  s$w[c(3, 9)] <- 0
  s$offset[, 9] <- NaN
  s$sigma_mu <- 0.8
  s
}

test_that("block and unit routes, with and without the family's accumulators, give the defined sums", {
  h <- load_harness("targets.cpp")
  cases <- list(
    list(family = "gaussian", soft = FALSE), list(family = "gaussian", soft = TRUE),
    list(family = "gaussian_ls", soft = TRUE, forest = 1L),
    list(family = "gaussian_ls", soft = FALSE, forest = 0L),
    list(family = "gaussian_ls", soft = TRUE, forest = 0L))
  x <- 0.35; a <- -0.4; b <- 0.9
  for (cs in cases) {
    set.seed(21)
    setup <- target_setup(cs$family, cs$soft, cs$forest)
    label <- paste(cs$family, cs$soft, cs$forest)
    routes <- expand.grid(block = c(FALSE, TRUE), generic = c(FALSE, TRUE))
    res <- lapply(seq_len(nrow(routes)), function(r) {
      set.seed(5)  # the same rule in every route
      h$context_sums(setup, routes$block[r], routes$generic[r], x, a, b)
    })
    for (r in res[-1]) {
      expect_equal(r$one, res[[1]]$one, tolerance = 1e-12, info = label)
      expect_equal(r$two, res[[1]]$two, tolerance = 1e-12, info = label)
    }
    r <- res[[1]]
    k <- setup$forest + 1
    sig2 <- setup$sigma_mu^2
    phi <- function(v) dnorm(v, 0, setup$sigma_mu, log = TRUE)
    idx <- r$leaf$support
    xm <- multipliers(r$leaf)
    now <- r$eta[k, idx + 1]
    ok <- setup$w[idx + 1] != 0
    expect_equal(r$base[ok], (now - xm * r$cur)[ok], info = label)
    one <- function(v, x) {
      s <- node_sums(setup, r$eta, idx, v, xm)
      c(phi(x) + s$ll, -x / sig2 + s$g, 1 / sig2 + s$H[1, 1])
    }
    from <- one(r$base + xm * x, x)
    at <- one(now + xm * (x - r$cur), x)
    pa <- one(r$base + xm * a, a)
    pb <- one(r$base + xm * b, b)
    pa_at <- one(now + xm * (a - r$cur), a)
    pb_at <- one(now + xm * (b - r$cur), b)
    here <- one(now, r$cur)
    expected <- c(from[1], from[2:3], at[2:3], from, at, pa[1], pb[1], pa_at[1], pb_at[1],
                  here[1], here[1])
    expect_equal(r$one, expected, tolerance = 1e-10, info = label)

    # Two values: weights from the rule, base without both leaves.
    idx2 <- r$root$support
    xr <- multipliers(r$root)
    lw <- r$left_w; rw <- r$right_w
    expect_equal(lw + rw, xr, info = label)
    if (!cs$soft) expect_true(all(lw %in% c(0, 1)), info = label)
    mu <- c(0.3, -0.2)
    ok2 <- setup$w[idx2 + 1] != 0
    expect_equal(r$base2[ok2], (r$eta[k, idx2 + 1] - lw * mu[1] - rw * mu[2])[ok2],
                 info = label)
    s2 <- node_sums(setup, r$eta, idx2, r$base2 + lw * a + rw * b, cbind(lw, rw))
    g2 <- c(-a, -b) / sig2 + s2$g
    H2 <- c(1 / sig2 + s2$H[1, 1], s2$H[1, 2], 1 / sig2 + s2$H[2, 2])
    expect_equal(r$two, unname(c(phi(a) + phi(b) + s2$ll, g2, H2, phi(a) + phi(b) + s2$ll, g2, H2)),
                 tolerance = 1e-10, info = label)
    if (!cs$soft) expect_identical(r$two[5], 0)
  }
})

test_that("a soft tree's birth, death and change weigh the sums its gates define", {
  # Sums taken on the moves' own route, redone from every observation's gate:
  # shares a few per cent off move the acceptance ratios, not the draws'
  # support, so only a direct comparison sees them.
  h <- load_harness("targets.cpp")
  for (seed in 1:3) {
    set.seed(seed)
    setup <- target_setup("gaussian", soft = TRUE)
    r <- h$route_targets(setup)
    label <- paste("seed", seed)
    k <- setup$forest + 1
    prec <- setup$sigma_mu^-2
    expected <- function(idx, xm, gate, base) {
      lw <- xm * gate[idx + 1]
      rw <- xm - lw
      s <- node_sums(setup, r$eta, idx, base, cbind(lw, rw))
      unname(c(1, 2 * dnorm(0, 0, setup$sigma_mu, log = TRUE) + s$ll, s$g,
               prec + s$H[1, 1], s$H[1, 2], prec + s$H[2, 2]))
    }
    children_base <- function(idx, gate) {
      r$eta[k, idx + 1] - gate[idx + 1] * 0.3 - (1 - gate[idx + 1]) * (-0.2)
    }
    idx <- r$death_support
    expect_equal(r$death, expected(idx, 1, r$death_gates, children_base(idx, r$death_gates)),
                 tolerance = 1e-10, info = paste(label, "death"))
    held_base <- children_base(idx, r$held_gates)
    expect_equal(r$held, expected(idx, 1, r$held_gates, held_base),
                 tolerance = 1e-10, info = paste(label, "change, old rule"))
    expect_equal(r$resplit, expected(idx, 1, r$resplit_gates, held_base),
                 tolerance = 1e-10, info = paste(label, "change, new rule"))
    leaf <- r$leaf
    expect_equal(leaf$weights, r$root_gates[leaf$support + 1], info = label)
    expect_equal(r$birth, expected(leaf$support, leaf$weights, r$birth_gates,
                                   r$eta[k, leaf$support + 1] - leaf$weights * leaf$mu),
                 tolerance = 1e-10, info = paste(label, "birth"))
  }
})

test_that("an empty leaf gives the prior and a support past the data is an error", {
  h <- load_harness("targets.cpp")
  for (quad in c(TRUE, FALSE)) for (fam in c("gaussian", "gaussian_ls")) {
    set.seed(2)
    setup <- target_setup(fam, soft = TRUE)
    setup$exact_quadratic <- quad
    s <- setup$sigma_mu
    expect_equal(h$empty_leaf(setup, 0.5),
                 c(dnorm(0.5, 0, s, log = TRUE), -0.5 / s^2, 1 / s^2, 0, s, 0, s),
                 info = paste(fam, quad))
  }
  expect_error(h$bad_index(target_setup("gaussian", soft = FALSE)),
               "Mat::operator(): index out of bounds", fixed = TRUE)
})

# Textbook conjugate posterior of leaf values with the given multipliers
# (columns), residuals against the base and Gaussian precision tau.
normal_posterior <- function(setup, idx, base, mult) {
  mult <- as.matrix(mult)
  w <- setup$w[idx + 1]
  ok <- w != 0
  tau <- setup$sigma^-2
  P <- diag(ncol(mult)) / setup$sigma_mu^2 +
    tau * crossprod(mult[ok, , drop = FALSE] * sqrt(w[ok]))
  rhs <- tau * colSums(mult[ok, , drop = FALSE] * w[ok] * (setup$y[idx + 1] - base)[ok])
  list(mean = drop(solve(P, rhs)), P = P)
}

test_that("Gaussian leaf targets are the textbook normal posterior, with or without the closed form", {
  h <- load_harness("targets.cpp")
  xs <- c(-1, 0.2, 1.5)
  for (quad in c(TRUE, FALSE)) {
    set.seed(8)
    setup <- target_setup("gaussian", soft = TRUE)
    setup$exact_quadratic <- quad
    r <- h$leaf_targets(setup, 0.7, xs)
    expect_equal(r$forms, rep(if (quad) 1L else 0L, 3))
    one <- normal_posterior(setup, r$leaf$support, r$base, multipliers(r$leaf))
    expected1 <- c(one$mean, 1 / sqrt(one$P[1, 1]))
    # The exact flag limits Newton to one step, which is exact here.
    for (fit in list(r$laplace1, r$laplace1_at, r$newton1, r$newton1_at)) {
      expect_equal(fit, expected1, tolerance = 1e-10, info = quad)
    }
    two <- normal_posterior(setup, r$root$support, r$base2, cbind(r$left_w, r$right_w))
    expected2 <- c(two$mean, two$P[1, 1], two$P[1, 2], two$P[2, 2], log(det(two$P)))
    expect_equal(r$laplace2, expected2, tolerance = 1e-10, info = quad)
    expect_equal(r$newton2, expected2, tolerance = 1e-10, info = quad)
    # The quadratic closed forms are the log posterior itself.
    expect_equal(r$log_f[, 1], r$log_f[, 2], tolerance = 1e-12)
    expect_equal(r$log_f[, 3], r$log_f[, 2], tolerance = 1e-12)
    expect_equal(r$log_f[, 4], r$log_f[, 5], tolerance = 1e-12)
  }
})

# Log posterior of a log-sd leaf value v (multipliers x on the node's
# observations idx, base b), its derivative and its information.
log_sd_posterior <- function(setup, eta, idx, b, x) {
  w <- setup$w[idx + 1]
  ok <- w != 0
  r2 <- ((setup$y - eta[1, ])[idx + 1])^2
  w <- w[ok]; b <- b[ok]; x <- x[ok]; r2 <- r2[ok]
  s2 <- setup$sigma_mu^2
  list(
    f = function(v) dnorm(v, 0, setup$sigma_mu, log = TRUE) +
      sum(w * (-0.9189385332046728 - (b + x * v) - 0.5 * r2 * exp(-2 * (b + x * v)))),
    score = function(v) -v / s2 + sum(w * x * (-1 + r2 * exp(-2 * (b + x * v)))),
    info = function(v) 1 / s2 + sum(w * x^2 * 2 * r2 * exp(-2 * (b + x * v))))
}

mode_of <- function(p) {
  m <- uniroot(p$score, c(-20, 20), tol = 1e-13)$root
  c(m, 1 / sqrt(p$info(m)))
}

test_that("log-scale leaves use the exponential form on hard trees and match the exact mode", {
  h <- load_harness("targets.cpp")
  xs <- c(-0.8, 0.1, 0.9)
  cases <- expand.grid(soft = c(FALSE, TRUE), quad = c(TRUE, FALSE))
  for (r_i in seq_len(nrow(cases))) {
    cs <- cases[r_i, ]
    label <- paste("soft", cs$soft, "closed", cs$quad)
    set.seed(13)
    setup <- target_setup("gaussian_ls", soft = cs$soft)
    setup$exact_quadratic <- cs$quad
    r <- h$leaf_targets(setup, 0.25, xs)
    closed <- cs$quad && !cs$soft
    expect_equal(r$forms, rep(if (closed) 2L else 0L, 3), info = label)
    p1 <- log_sd_posterior(setup, r$eta, r$leaf$support, r$base, multipliers(r$leaf))
    exact1 <- mode_of(p1)
    # Closed forms reach the mode to rounding; Newton stops once the score is
    # within 0.01 information^(1/2), about 0.01 sd from the mode.
    tol <- if (closed) 1e-8 else 0.02 * exact1[2]
    expect_lt(abs(r$laplace1[1] - exact1[1]), tol, label = label)
    expect_lt(abs(r$newton1[1] - exact1[1]), 0.02 * exact1[2], label = label)
    expect_equal(r$laplace1[2], exact1[2], tolerance = 0.02, info = label)
    expect_equal(r$log_f[, 1], r$log_f[, 2], tolerance = 1e-10, info = label)
    expect_equal(r$log_f[, 1], vapply(xs, p1$f, 0), tolerance = 1e-10, info = label)
    expect_equal(r$log_f[, 4], r$log_f[, 5], tolerance = 1e-10, info = label)
    if (closed) {
      expect_equal(r$log_f[, 6], vapply(xs, p1$score, 0), tolerance = 1e-10)
      # Hard children share no observation: two separate one-value modes.
      lw <- r$left_w; rw <- r$right_w
      m_left <- mode_of(log_sd_posterior(setup, r$eta, r$root$support, r$base2, lw))
      m_right <- mode_of(log_sd_posterior(setup, r$eta, r$root$support, r$base2, rw))
      I <- 1 / c(m_left[2], m_right[2])^2
      expect_equal(r$laplace2, c(m_left[1], m_right[1], I[1], 0, I[2], log(prod(I))),
                   tolerance = 1e-8)
    }
  }
})

test_that("exp_mode solves the exponential-form score equation", {
  h <- load_harness("targets.cpp")
  # (a, b, r, d): b = 0 is a plain normal; then count-, gamma- and
  # log-sd-shaped likelihoods.
  cases <- rbind(c(1.5, 0, 1, 2), c(3, -2, 1, 1), c(-1, -0.5, -1, 0.5),
                 c(-4, -3, -2, 1), c(0.2, -7, 1, 0.01))
  got <- h$exp_modes(cases)
  for (i in seq_len(nrow(cases))) {
    a <- cases[i, 1]; b <- cases[i, 2]; r <- cases[i, 3]; d <- cases[i, 4]
    score <- function(x) r * b * exp(r * x) + a - d * x
    m <- uniroot(score, c(-50, 50), tol = 1e-14)$root
    expect_equal(got[i, ], c(m, d - r^2 * b * exp(r * m)), tolerance = 1e-9, info = i)
  }
  expect_identical(got[1, 1], 0.75)
})

test_that("two-value normal draws have the stated mean and precision and score themselves", {
  h <- load_harness("targets.cpp")
  P <- matrix(c(2, 0.8, 0.8, 1.5), 2)
  p <- c(1, -2, P[1, 1], P[1, 2], P[2, 2], log(det(P)))
  set.seed(4)
  n <- 20000
  d <- h$laplace2_draws(p, n)
  S <- solve(P)
  # Standard errors of a sample mean and of sample (co)variances of normals.
  expect_true(all(abs(colMeans(d[, 1:2]) - p[1:2]) < 4.5 * sqrt(diag(S) / n)))
  se_cov <- sqrt((S^2 + outer(diag(S), diag(S))) / n)
  expect_true(all(abs(cov(d[, 1:2]) - S) < 4.5 * se_cov))
  q <- sweep(d[, 1:2], 2, p[1:2])
  expect_equal(d[, 3], -log(2 * pi) + 0.5 * log(det(P)) - 0.5 * rowSums((q %*% P) * q))
})

test_that("update_scalar draws from the leaf's conditional and moves eta with the leaf only", {
  h <- load_harness("targets.cpp")
  # Gaussian: exact independent draws. Log sd on a soft tree: Metropolis-
  # Hastings with a Laplace proposal, compared with the posterior by
  # quadrature; batch means give its Monte Carlo error.
  for (fam in c("gaussian", "gaussian_ls")) {
    set.seed(17)
    setup <- target_setup(fam, soft = TRUE)
    steps <- 21000
    r <- h$scalar_chain(setup, steps)
    expect_lt(r$drift, 1e-10)
    expect_identical(r$outside, 0)
    xm <- multipliers(r$leaf)
    if (fam == "gaussian") {
      post <- normal_posterior(setup, r$leaf$support, r$base, xm)
      m <- post$mean
      v <- 1 / post$P[1, 1]
    } else {
      eta <- setup$offset
      p <- log_sd_posterior(setup, eta, r$leaf$support, r$base, xm)
      top <- p$f(mode_of(p)[1])
      dens <- function(x) exp(vapply(x, p$f, 0) - top)
      z <- integrate(dens, -10, 10, rel.tol = 1e-10)$value
      m <- integrate(function(x) x * dens(x), -10, 10, rel.tol = 1e-10)$value / z
      v <- integrate(function(x) (x - m)^2 * dens(x), -10, 10, rel.tol = 1e-10)$value / z
    }
    draws <- r$mu[-(1:1000)]
    batches <- matrix(draws, ncol = 50)
    se_mean <- sd(colMeans(batches)) / sqrt(50)
    se_var <- sd(apply(batches, 2, function(b) mean((b - m)^2))) / sqrt(50)
    expect_lt(abs(mean(draws) - m), 4.5 * se_mean)
    expect_lt(abs(mean((draws - m)^2) - v), 4.5 * se_var)
  }
})
