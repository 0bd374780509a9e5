# Random-intercept terms: which predictors get them, their edge cases and
# recovery of simulated group effects.

ranef_data <- function(n = 90) {
  set.seed(51)
  X <- matrix(runif(n * 2), n, 2)
  list(X = X, y = X[, 1] + rnorm(n, 0, 0.3))
}

ctl <- function(...) {
  utils::modifyList(fit_control(num_trees = 5L, num_burn = 20L, num_draws = 10L), list(...))
}

test_that("every predictor gets its own copy of every term", {
  d <- ranef_data()
  n <- nrow(d$X)
  g1 <- rep(0:2, 30)
  g2 <- c(rep(0:1, 45))
  # level 3 of the first term has no observation: it moves, eta does not see it
  ranef <- list(list(label = "a", levels = g1, num_levels = 4L),
                list(label = "b", levels = g2, num_levels = 2L))
  set.seed(8)
  fit <- call_fit(d$X, d$y, ctl(K = 2, num_trees = c(5L, 5L), sigma_mu = c(0.3, 0.3)),
                  family = "gaussian_ls", spec = list(), ranef = ranef)
  expect_length(fit$ranef, 2)
  expect_identical(dim(fit$ranef[[2]]), c(10L, 6L))
  expect_identical(dim(fit$tau[[2]]), c(10L, 2L))
  expect_false(isTRUE(all.equal(fit$ranef[[1]], fit$ranef[[2]])))
  expect_gt(length(unique(fit$ranef[[1]][, 4])), 1)
  pred <- predict_fit(fit, d$X, soft = FALSE)
  for (k in 1:2) {
    u <- fit$ranef[[k]]
    rebuilt <- pred[[k]] + u[, g1 + 1] + u[, 4 + g2 + 1]
    expect_equal(rebuilt, fit$eta[[k]], tolerance = 1e-10)
  }
})

test_that("a single level never redraws tau; bad term specifications fail", {
  d <- ranef_data()
  n <- nrow(d$X)
  one <- list(list(label = "one", levels = rep(0L, n), num_levels = 1L))
  fit <- call_fit(d$X, d$y, ctl(update_tau = TRUE, sigma_mu = 0.25), ranef = one)
  expect_identical(unique(fit$tau[[1]][, 1]), 0.25)
  expect_gt(length(unique(fit$ranef[[1]][, 1])), 1)

  cases <- list(
    list(list(list(label = "g", levels = rep(0L, n))), "Index out of bounds: [index='num_levels']."),
    list(list(list(label = c("a", "b"), levels = rep(0L, n), num_levels = 1L)),
         "Expecting a single string value: [type=character; extent=2]."),
    list(list(list(label = "g", levels = rep(0L, n), num_levels = -1L)),
         "cannot create std::vector larger than max_size()"),
    list(list(list(label = "g", levels = rep(0L, n + 1), num_levels = 1L)),
         "random-effect term `g` has 91 level codes for 90 observations.")
  )
  for (cs in cases) {
    expect_error(call_fit(d$X, d$y, ctl(), ranef = cs[[1]]), cs[[2]], fixed = TRUE)
  }
})

test_that("group effects and their spread are recovered", {
  set.seed(61)
  groups <- 40
  per <- 15
  n <- groups * per
  X <- matrix(runif(n * 2), n, 2)
  g <- rep(seq_len(groups) - 1L, each = per)
  tau <- 0.8
  u <- rnorm(groups, 0, tau)
  y <- 2 * X[, 1] + u[g + 1] + rnorm(n, 0, 0.5)
  ranef <- list(list(label = "g", levels = g, num_levels = groups))
  fit <- call_fit(X, y, fit_control(num_trees = 20L, num_burn = 300L, num_draws = 600L,
                                    sigma_mu = 0.5, update_tau = TRUE),
                  spec = list(sigma_hat = 1), ranef = ranef, offset = matrix(mean(y), 1, n))
  est <- colMeans(fit$ranef[[1]])
  # the forest can absorb a common shift of the effects, so compare centred
  # effects; each group mean of 15 observations with noise 0.5 has sd 0.13
  err <- (est - mean(est)) - (u - mean(u))
  expect_lt(sqrt(mean(err^2)), 0.2)
  expect_gt(cor(est, u), 0.95)
  ci <- stats::quantile(fit$tau[[1]][, 1], c(0.025, 0.975))
  expect_true(ci[1] < tau && tau < ci[2])
  sigma_ci <- stats::quantile(fit$aux[, 1], c(0.025, 0.975))
  expect_true(sigma_ci[1] < 0.5 && 0.5 < sigma_ci[2])
})
