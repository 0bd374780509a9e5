# Per-forest hyperparameters: construction rules, group and column draws, and
# the conditional updates of the split proportions, their concentration and
# the leaf scale.

test_that("construction resolves the mask, the fixed prior and the update switches", {
  h <- load_harness("hypers.cpp")
  map3 <- diag(3)
  cases <- list(
    list(map = map3, mask = numeric(), prior = numeric(), scale = 2.5,
         allowed = 0:2, s = rep(1 / 3, 3), scale_out = 2.5, updates = TRUE),
    list(map = map3, mask = c(1, 0, 1), prior = numeric(), scale = -1,
         allowed = c(0L, 2L), s = c(0.5, 0, 0.5), scale_out = 2, updates = TRUE),
    list(map = map3, mask = c(0, -1, 0), prior = numeric(), scale = 0,
         allowed = 0:2, s = rep(1 / 3, 3), scale_out = 3, updates = TRUE),
    list(map = map3, mask = c(1, 1), prior = numeric(), scale = 1,
         allowed = 0:2, s = rep(1 / 3, 3), scale_out = 1, updates = TRUE),
    # a given prior is kept whole, mask or not, and fixes s
    list(map = diag(2), mask = c(1, 0), prior = c(1, 3), scale = 1,
         allowed = 0L, s = c(0.25, 0.75), scale_out = 1, updates = FALSE),
    list(map = diag(2), mask = numeric(), prior = c(1, 3), scale = 1,
         allowed = 0:1, s = c(0.25, 0.75), scale_out = 1, updates = FALSE),
    list(map = matrix(1, 2, 1), mask = numeric(), prior = numeric(), scale = 1,
         allowed = 0L, s = 1, scale_out = 1, updates = FALSE)
  )
  for (case in cases) {
    r <- h$hypers_state(case$map, case$scale, TRUE, TRUE, case$prior, case$mask)
    expect_identical(r$allowed, as.integer(case$allowed))
    expect_equal(r$s, case$s)
    expect_identical(r$log_s, log(r$s))
    expect_identical(r$alpha_scale, case$scale_out)
    expect_identical(c(r$update_s, r$update_alpha), rep(case$updates, 2))
    expect_identical(r$num_groups, ncol(case$map))
    expect_false(r$adapt_step)
  }
  same <- function(a, b) h$hypers_same_allowed(map3, a, b)
  expect_true(same(c(1, 0, 1), c(2, 0, 5)))
  expect_false(same(c(1, 0, 1), c(1, 1, 0)))
  expect_false(same(numeric(), c(1, 0, 1)))
})

test_that("groups are drawn from s and columns from the group's map column", {
  h <- load_harness("hypers.cpp")
  map <- cbind(c(0.25, 0.75, 0, 0), c(0, 0, 1, 0), c(0, 0.5, 0, 0.5))
  s <- c(0.2, 0.3, 0.5)
  set.seed(12)
  r <- h$hypers_sample_var(map, s, numeric(), 6000)
  # Fixed seed; each chi-square test fails a correct draw with probability 1e-3.
  expect_gt(chisq.test(table(factor(r[, 1], levels = 0:2)), p = s)$p.value, 1e-3)
  for (g in c(0, 2)) {
    rows <- which(map[, g + 1] > 0)
    counts <- table(factor(r[r[, 1] == g, 2], levels = rows - 1))
    expect_gt(chisq.test(counts, p = map[rows, g + 1])$p.value, 1e-3)
  }
  expect_true(all(r[r[, 1] == 1, 2] == 2))
  # A fixed prior is not masked when drawing.
  r <- h$hypers_sample_var(diag(2), c(1, 3), c(1, 0), 2000)
  expect_equal(mean(r[, 1] == 1), 0.75, tolerance = 4 * sqrt(0.75 * 0.25 / 2000))
  expect_true(all(h$hypers_sample_var(matrix(1, 3, 1), numeric(), numeric(), 50)[, 1] == 0))
})

test_that("the split-proportion update draws the Dirichlet posterior", {
  h <- load_harness("hypers.cpp")
  counts <- c(5, 0, 12)
  alpha <- 1.5
  shape <- alpha / 3 + counts
  set.seed(13)
  n <- 4000
  r <- h$hypers_update_s(diag(3), alpha, counts, numeric(), n)
  total <- sum(shape)
  for (j in 1:3) {
    # Dirichlet marginals are Beta; the mean is checked to 4 Monte Carlo
    # standard errors and the whole marginal by a KS test at level 1e-3.
    sd <- sqrt(shape[j] * (total - shape[j]) / (total^2 * (total + 1)))
    expect_lt(abs(mean(r$s[, j]) - shape[j] / total), 4 * sd / sqrt(n))
    p <- suppressWarnings(ks.test(r$s[, j], "pbeta", shape[j], total - shape[j])$p.value)
    expect_gt(p, 1e-3)
  }
  expect_equal(rowSums(r$s), rep(1, n), tolerance = 1e-14)
  # A masked group keeps s = 0 whatever its count.
  r <- h$hypers_update_s(diag(3), alpha, c(5, 50, 12), c(1, 0, 1), 1000)
  expect_true(all(r$s[, 2] == 0 & r$log_s[, 2] == -Inf))
  # Two allowed groups: s[1] is Beta(0.75 + 5, 0.75 + 12), sd 0.105.
  expect_lt(abs(mean(r$s[, 1]) - 5.75 / 18.5), 4 * 0.105 / sqrt(1000))
})

test_that("tiny concentrations keep proportions summing to one with finite logs", {
  set.seed(14)
  r <- load_harness("hypers.cpp")$hypers_update_s(diag(2), 2e-4, c(0, 0), numeric(), 200)
  expect_true(all(is.finite(r$log_s)))
  # The logs are near -1e4 here, where one rounding step is about 2e-12.
  expect_equal(rowSums(r$s), rep(1, 200), tolerance = 1e-10)
  expect_true(any(r$s < .Machine$double.xmin))
  normal <- r$s > .Machine$double.xmin
  expect_equal(r$log_s[normal], log(r$s[normal]))
})

# Draws from a density known up to a constant on a fine grid, and its CDF.
grid_posterior <- function(log_f, lower, upper, m = 1e5) {
  x <- seq(lower, upper, length.out = m + 1)
  x <- (x[-1] + x[-(m + 1)]) / 2
  lf <- log_f(x)
  p <- exp(lf - max(lf))
  cdf <- cumsum(p) / sum(p)
  list(draw = function(k) approx(cdf, x, runif(k), rule = 2, ties = "ordered")$y,
       cdf = approxfun(x, cdf, yleft = 0, yright = 1, ties = "ordered"))
}

test_that("the concentration update leaves its posterior invariant", {
  s <- c(0.1, 0.2, 0.3, 0.4)
  rho <- 4
  a1 <- 0.5
  a2 <- 1
  P <- length(s)
  m <- mean(log(s))
  log_f <- function(x) {
    a <- rho * x / (1 - x)
    m * a + lgamma(a) - P * lgamma(a / P) + (a1 - 1) * log(x) + (a2 - 1) * log1p(-x)
  }
  post <- grid_posterior(log_f, 0, 1)
  set.seed(15)
  x0 <- post$draw(3000)
  alpha <- load_harness("hypers.cpp")$hypers_update_alpha(s, rho, a1, a2, rho * x0 / (1 - x0))
  x1 <- alpha / (alpha + rho)
  # Started from the posterior, one update must stay on it (KS at level
  # 1e-3), and it must actually move.
  expect_gt(suppressWarnings(ks.test(x1, post$cdf)$p.value), 1e-3)
  expect_gt(mean(abs(x1 - x0) > 1e-8), 0.9)
})

test_that("sparsity updates keep a usable state from unusable concentrations", {
  h <- load_harness("hypers.cpp")
  set.seed(16)
  # alpha / (alpha + rho) rounds to 1: the update would make alpha infinite
  alpha <- h$hypers_update_alpha(c(0.25, 0.25, 0.5), 3, 0.5, 1, c(1e17, 1e300))
  expect_identical(alpha, c(1e17, 1e300))
  # an infinite concentration gives no proportions: the current ones stay
  r <- h$hypers_update_s(diag(3), Inf, c(1, 2, 3), numeric(), 5)
  expect_equal(r$s, matrix(1 / 3, 5, 3))
})

test_that("the leaf-scale update leaves its posterior invariant under either prior", {
  set.seed(16)
  mus <- rnorm(30, sd = 0.7)
  scale <- 0.5
  ss <- sum(mus^2)
  h <- load_harness("hypers.cpp")
  # log prior density of sigma_mu per number of degrees of freedom (0: half-Cauchy)
  priors <- list("0" = function(s) -log1p((s / scale)^2),
                 "5" = function(s) -6 * log(s) - 5 * scale^2 / (2 * s^2))
  for (df in names(priors)) {
    log_f <- function(s) -length(mus) * log(s) - ss / (2 * s^2) + priors[[df]](s)
    post <- grid_posterior(log_f, 1e-3, 5)
    sigma0 <- post$draw(3000)
    sigma1 <- h$hypers_update_sigma_mu(mus, scale, as.numeric(df), sigma0)
    expect_gt(suppressWarnings(ks.test(sigma1, post$cdf)$p.value), 1e-3, label = df)
    expect_gt(mean(sigma1 != sigma0), 0.5, label = df)
    # No trees, no leaf values: the scale stays.
    expect_identical(h$hypers_update_sigma_mu(numeric(), scale, as.numeric(df), c(0.3, 2)),
                     c(0.3, 2))
  }
})

test_that("shared split proportions pool the counts of the flagged forests", {
  h <- load_harness("hypers.cpp")
  set.seed(17)
  n <- 2000
  # forest 0: 10 splits on group 0; forest 1 (not flagged): 4 on group 1;
  # forest 2: 10 on group 1. Pooled posterior Dirichlet(10.5, 10.5).
  draws <- h$hypers_shared(diag(2), c(TRUE, FALSE, TRUE), c(10L, 4L, 10L), c(0L, 1L, 1L),
                           FALSE, n)
  s0 <- vapply(draws, function(d) d[[1]]$s[1], numeric(1))
  sd <- sqrt(10.5 * 10.5 / (21^2 * 22))
  expect_lt(abs(mean(s0) - 0.5), 4 * sd / sqrt(n))
  for (d in draws[1:20]) {
    expect_identical(d[[3]][c("s", "log_s", "alpha")], d[[1]][c("s", "log_s", "alpha")])
    expect_identical(d[[2]]$s, c(0.5, 0.5))
  }
  # With the concentration updated too, it is shared as well.
  draws <- h$hypers_shared(diag(2), c(TRUE, FALSE, TRUE), c(10L, 4L, 10L), c(0L, 1L, 1L),
                           TRUE, 5)
  expect_true(all(vapply(draws, function(d) d[[3]]$alpha == d[[1]]$alpha, logical(1))))
  expect_false(draws[[5]][[1]]$alpha == 1)
  expect_identical(draws[[5]][[2]]$alpha, 2)
  # One flagged forest alone is left to its own update.
  draws <- h$hypers_shared(diag(2), c(TRUE, FALSE, FALSE), c(10L, 4L, 10L), c(0L, 1L, 1L),
                           TRUE, 3)
  for (d in draws[[3]]) expect_identical(c(d$s, d$alpha), c(0.5, 0.5, d$alpha))
  expect_identical(vapply(draws[[3]], function(d) d$alpha, numeric(1)), c(1, 2, 3))
})
