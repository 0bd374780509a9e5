# Friedman's test function: the posterior mean must track the true function
# out of sample and the posterior of sigma must cover the true noise level.

# With 200 trees on 500 observations BART spends part of the noise on the
# fit (dbarts, run side by side, puts sigma near 0.66 there too); 50 trees
# leave the noise to sigma.
test_that("a Gaussian fit recovers Friedman's function and its noise level", {
  set.seed(101)
  train <- friedman(500)
  test <- friedman(1000)
  y <- train$y
  T <- 50L
  fit <- call_fit(train$X, y,
                  fit_control(num_trees = T, num_burn = 1000L, num_draws = 1000L,
                              sigma_mu = (max(y) - min(y)) / (4 * sqrt(T))),
                  spec = list(sigma_hat = stats::sd(stats::residuals(stats::lm(y ~ train$X)))),
                  offset = matrix(mean(y), 1, length(y)))
  pred <- predict_fit(fit, test$X, soft = FALSE)[[1]] + mean(y)
  rmse <- sqrt(mean((colMeans(pred) - test$f)^2))
  expect_lt(rmse, 1.2)
  ci <- stats::quantile(fit$aux[, 1], c(0.025, 0.975))
  expect_true(ci[1] < 1 && 1 < ci[2])
})
