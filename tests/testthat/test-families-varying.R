# Varying coefficients in the core: the wrapper maps its coefficients through
# the basis to the inner family's predictors, draws the level scores of coded
# columns, and refuses inconsistent specifications.

vc_cases <- list(
  # two numeric columns, defaults: theta = eta0 + b1 eta1 + b2 eta2
  gaussian = list(name = "gaussian", spec = list(sigma_hat = 1.5), M = 3,
                  param = c(0, 0, 0), column = c(-1, 0, 1)),
  poisson = list(name = "poisson", spec = list(), M = 3,
                 param = c(0, 0, 0), column = c(-1, 0, 1)),
  # location-scale: column 0 multiplies a mean coefficient, column 1 a scale one
  gaussian_ls = list(name = "gaussian_ls", spec = list(), M = 4,
                     param = c(0, 0, 1, 1), column = c(-1, 0, -1, 1))
)

vc_spec <- function(cs) {
  c(cs$spec, list(vc_param = as.integer(cs$param), vc_column = as.integer(cs$column)))
}

# theta (K_inner x n) from the coefficients eta (M x n), written out in R.
map_theta <- function(cs, eta, basis) {
  K <- max(cs$param) + 1
  theta <- matrix(0, K, ncol(eta))
  for (j in seq_along(cs$param)) {
    x <- if (cs$column[j] < 0) 1 else basis[, cs$column[j] + 1]
    theta[cs$param[j] + 1, ] <- theta[cs$param[j] + 1, ] + x * eta[j, ]
  }
  theta
}

test_that("unit operations are the inner family's at the mapped predictors, times the multiplier", {
  h <- load_harness("family.cpp")
  set.seed(21)
  n <- 6
  y <- rpois(n, 3) + 0.5
  w <- rep(1, n)
  basis <- cbind(runif(n, -1, 2), c(0, runif(n - 1)))  # a zero multiplier too
  for (nm in names(vc_cases)) {
    cs <- vc_cases[[nm]]
    eta <- matrix(rnorm(cs$M * n, 0, 0.3), cs$M)
    theta <- map_theta(cs, eta, basis)
    for (j in seq_len(cs$M) - 1L) {
      got <- h$unit_values(cs$name, vc_spec(cs), y, w, basis, eta, j)
      inner <- h$unit_values(cs$name, cs$spec, y, w, matrix(0, n, 0), theta, cs$param[j + 1])
      x <- if (cs$column[j + 1] < 0) rep(1, n) else basis[, cs$column[j + 1] + 1]
      label <- paste(nm, "coefficient", j)
      expect_equal(got$K, cs$M, info = label)
      expect_equal(got$logdens, inner$logdens, tolerance = 1e-14, info = label)
      expect_equal(got$score, x * inner$score, tolerance = 1e-14, info = label)
      expect_equal(got$info, x^2 * inner$info, tolerance = 1e-14, info = label)
    }
  }
})

test_that("block operations through one inner call agree with the base algorithm", {
  h <- load_harness("family.cpp")
  set.seed(22)
  n <- 8
  y <- rpois(n, 3) + 0.5
  w <- c(1, 2, 0, 0.5, 1, 3, 1, 1)
  basis <- cbind(runif(n, -1, 2), runif(n))
  idx <- c(0L, 2L, 3L, 3L, 5L, 7L)
  m <- length(idx)
  for (nm in names(vc_cases)) {
    cs <- vc_cases[[nm]]
    eta <- matrix(rnorm(cs$M * n, 0, 0.3), cs$M)
    eta[, 3] <- NaN  # weight 0
    for (k in seq_len(cs$M) - 1L) for (soft in c(FALSE, TRUE)) {
      x <- if (soft) runif(m) else numeric(0)
      got <- h$both_routes(cs$name, vc_spec(cs), y, w, eta, idx, x, runif(m), k, 0.3,
                           rnorm(m, 0, 0.3), 0.2, -0.4, c(0.5, -1), c(2, 0.1, 3), basis)
      for (op in names(got$base)) {
        expect_equal(got$template[[op]], got$base[[op]], tolerance = 1e-12,
                     info = paste(nm, k, soft, op))
      }
    }
  }
})

coded_spec <- function(n, codes, levels, names = character()) {
  list(sigma_hat = 1, vc_coding = matrix(as.integer(codes), n, 1),
       vc_coding_levels = as.integer(levels), vc_coding_names = names)
}

test_that("coded columns start at spread-out scores, reported after the inner auxiliary values", {
  set.seed(23)
  n <- 12
  X <- matrix(runif(n), n, 1)
  codes <- rep(0:3, 3)
  fit <- call_fit(X, rnorm(n), control = fit_control(K = 2, num_burn = 0L, num_thin = 0L,
                                                     num_draws = 1L),
                  spec = coded_spec(n, codes, 4, c("a", "b", "c", "d")),
                  basis = matrix(0, n, 1))
  expect_identical(fit$aux_names, c("sigma", "a", "b", "c", "d"))
  expect_equal(as.vector(fit$aux), c(1, qnorm(c(0.125, 0.375, 0.625, 0.875)) / sqrt(2)))
  # without names the scores stay unreported
  fit <- call_fit(X, rnorm(n), control = fit_control(K = 2, num_burn = 0L, num_thin = 0L,
                                                     num_draws = 1L),
                  spec = coded_spec(n, codes, 4), basis = matrix(0, n, 1))
  expect_identical(fit$aux_names, "sigma")
})

test_that("level scores are drawn from their exact normal conditional", {
  h <- load_harness("family.cpp")
  set.seed(24)
  n <- 9
  codes <- c(0, 0, 1, 1, 1, 2, 2, -1, 2)  # one observation without a level
  y <- rnorm(n)
  eta <- rbind(rnorm(n, 0, 0.3), rnorm(n, 0, 0.8))  # intercept, coded coefficient
  steps <- 3000
  got <- h$varying_aux_steps(coded_spec(n, codes, 3, c("a", "b", "c")), y,
                             matrix(0, n, 1), eta, steps)
  tau <- got$before[, 1]^-2  # the precision the scores were drawn with
  z <- matrix(NA, steps, 3)
  for (l in 0:2) {
    obs <- which(codes == l)
    v <- eta[2, obs]
    H <- tau * sum(v^2)
    mean <- tau * sum(v * (y[obs] - eta[1, obs])) / (H + 2)
    z[, l + 1] <- (got$after[, l + 2] - mean) * sqrt(H + 2)
  }
  # iid standard normal: the precision 2 of the prior and the likelihood's
  # both enter (a wrong prior precision moves the variance by over 10%)
  N <- length(z)
  expect_lt(abs(mean(z)), 4 / sqrt(N))
  expect_lt(abs(var(as.vector(z)) - 1), 4 * sqrt(2 / N))
  expect_lt(max(abs(cor(z))[upper.tri(diag(3))]), 4 / sqrt(steps))
})

test_that("with all weights 0 the scores and coefficients are drawn from their priors", {
  set.seed(25)
  n <- 40
  X <- matrix(runif(n * 2), n, 2)
  codes <- rep(0:1, n / 2)
  ctl <- fit_control(K = 2, num_trees = c(5L, 5L), num_burn = 100L, num_draws = 3000L,
                     update_sigma_mu = FALSE, sigma_mu = c(0.3, 0.2))
  fit <- call_fit(X, rnorm(n), control = ctl, w = rep(0, n),
                  spec = coded_spec(n, codes, 2, c("a", "b")), basis = matrix(0, n, 1))
  scores <- fit$aux[, 2:3]
  se <- apply(scores, 2, batch_se)
  expect_true(all(abs(colMeans(scores)) < 4 * se))
  # variance 1/2: its batch-means SE from the squares
  expect_true(all(abs(colMeans(scores^2) - 0.5) < 4 * apply(scores^2, 2, batch_se)))
  # a coefficient at one observation sums one N(0, 0.2^2) leaf per tree
  b <- fit$eta[[2]][, 1]
  expect_lt(abs(mean(b^2) - 5 * 0.2^2), 4 * batch_se(b^2))
})

test_that("a varying-coefficient fit recovers known coefficient functions", {
  set.seed(26)
  n <- 300
  X <- matrix(runif(n * 2), n, 2)
  z <- rnorm(n)
  g <- sample(0:2, n, TRUE)
  b0 <- sin(2 * pi * X[, 1])
  b1 <- 2 * X[, 2] - 1
  sc <- c(-1, 0.2, 1)
  y <- b0 + z * b1 + sc[g + 1] * X[, 1] + rnorm(n, 0, 0.3)
  spec <- list(sigma_hat = sd(y), vc_coding = cbind(-1L, as.integer(g)),
               vc_coding_levels = c(0L, 3L), vc_coding_names = c("a", "b", "c"))
  ctl <- fit_control(K = 3, num_trees = c(20L, 20L, 20L), num_burn = 300L,
                     num_draws = 200L)
  fit <- call_fit(X, y, control = ctl, spec = spec, offset = rbind(mean(y), 0 * y, 0 * y),
                  basis = cbind(z, 0))
  expect_gt(cor(colMeans(fit$eta[[1]]), b0), 0.9)
  expect_gt(cor(colMeans(fit$eta[[2]]), b1), 0.95)
  for (l in c(1, 3)) {  # the level whose effect is near 0 has nothing to correlate
    contribution <- colMeans(fit$eta[[3]] * fit$aux[, 1 + l])
    expect_gt(cor(contribution, sc[l] * X[, 1]), 0.9)
  }
  expect_lt(abs(mean(fit$aux[, 1]) - 0.3), 0.05)
})

test_that("scores need a coefficient target quadratic in the predictor, named in the error", {
  set.seed(27)
  n <- 10
  X <- matrix(runif(n), n, 1)
  spec <- list(vc_coding = matrix(rep(0:1, 5), n, 1), vc_coding_levels = 2L,
               vc_coding_names = c("a", "b"))
  run <- function(spec) {
    call_fit(X, rpois(n, 2), control = fit_control(K = 2), family = "poisson",
             spec = spec, basis = matrix(0, n, 1))
  }
  expect_error(run(c(spec, list(vc_labels = c("(Intercept)", "g")))),
               "`center = \"estimate\"` needs a family whose leaf target is quadratic in the additive predictor, and `g`'s is not. Use a fixed `center` there.",
               fixed = TRUE)
  expect_error(run(spec), "and this family's is not", fixed = TRUE)
})

test_that("inconsistent specifications are refused before sampling", {
  h <- load_harness("family.cpp")
  n <- 4
  y <- c(1, 2, 3, 4)
  b <- matrix(c(1, 2, 3, 4, 0, 0, 0, 0), n, 2)
  spec <- function(...) c(list(sigma_hat = 1), list(...))
  run <- function(spec, basis = b) {
    h$unit_values("gaussian", spec, y, rep(1, n), basis, matrix(0, ncol(basis) + 1, n), 0L)
  }
  cases <- list(
    list(spec(), cbind(c(1, NA, 3, 4)), "missing or infinite value in row 2 of column 1"),
    list(spec(), cbind(c(1, 2, Inf, 4)), "missing or infinite value in row 3 of column 1"),
    list(spec(vc_param = c(0L, 1L, 0L), vc_column = c(-1L, 0L, 1L)), b,
         "`vc_param` entry 2 is 1, but the family's additive predictors are numbered 0 to 0."),
    list(spec(vc_param = c(0L, 0L, 0L), vc_column = c(-1L, 0L, 2L)), b,
         "`vc_column` entry 3 is 2, but the basis has 2 columns"),
    list(spec(vc_param = c(0L, 0L, 0L), vc_column = c(-1L, 0L)), b,
         "`vc_column` must have one entry per coefficient (3)"),
    list(spec(vc_param = c(0L, 0L, 0L), vc_column = c(-1L, 1L, 1L),
              vc_coding = cbind(-1L, c(0L, 1L, 0L, 1L)), vc_coding_levels = c(0L, 2L),
              vc_coding_names = character()), b,
         "coded column 2 of the varying-coefficient basis must multiply exactly one coefficient; it multiplies 2."),
    list(spec(vc_coding = cbind(-1L, c(0L, 1L, 2L, 1L)), vc_coding_levels = c(0L, 2L),
              vc_coding_names = character()), b,
         "has level code 2 in row 3, but only 2 levels"),
    list(spec(vc_coding = cbind(-1L, c(0L, 1L, 0L, 1L)), vc_coding_levels = c(0L, 2L),
              vc_coding_names = "a"), b,
         "`vc_coding_names` must name every level score (2)"),
    list(spec(vc_coding = matrix(-1L, 3, 2), vc_coding_levels = c(0L, 0L),
              vc_coding_names = character()), b, "`vc_coding` must be a 4 by 2 matrix")
  )
  for (cs in cases) expect_error(run(cs[[1]], cs[[2]]), cs[[3]], fixed = TRUE)
  # the family's pinned predictors must come through last and unmultiplied
  custom <- list(name = "x", logdens = function(y, eta, aux) -eta[, 1]^2, derivatives = NULL,
                 num_predictors = 1L, num_aux = 1L)
  expect_error(h$unit_values("custom", c(custom, list(vc_param = c(0L, 1L, 0L),
                                                      vc_column = c(-1L, -1L, 0L))),
                             y, rep(1, n), b[, 1, drop = FALSE], matrix(0, 3, n), 0L),
               "pass the family's 1 pinned predictor(s) through unchanged", fixed = TRUE)
  expect_identical(h$unit_values("custom", c(custom, list(vc_param = c(0L, 0L, 1L),
                                                          vc_column = c(-1L, 0L, -1L))),
                                 y, rep(1, n), b[, 1, drop = FALSE], matrix(0, 3, n), 0L)$K, 3L)
})

test_that("the wrapper forwards every notification and its check includes the inner family's", {
  h <- load_harness("family.cpp")
  expect_identical(h$varying_handshake(c("forest", "forest", "aux", "check")), TRUE)
  # a counted forest that never reached the inner family
  expect_identical(h$varying_handshake(c("bare", "aux", "check", "forest", "aux", "check")),
                   c(FALSE, TRUE))
  expect_identical(h$varying_handshake(c("forest", "aux", "aux", "check")), FALSE)
})
