# Variable importance and partial dependence read the signal back out of the
# stored split counts and forests.

test_that("the sparsity prior puts the splits on the one relevant variable", {
  d <- withr::with_seed(4, {
    d <- as.data.frame(matrix(runif(200 * 5), 200, 5, dimnames = list(NULL, paste0("x", 1:5))))
    d$f <- factor(sample(letters[1:3], 200, TRUE))
    d$y <- 4 * d$x1 + rnorm(200, 0, 0.3)
    d
  })
  fit <- sylvanix(y ~ ., d, num_trees = 20, sparse = TRUE, chains = 2, warmup = 200,
                  draws = 100, seed = 3, refresh = 0)
  vi <- variable_importance(fit)
  expect_s3_class(vi, "sylvanix_importance")
  expect_setequal(vi$variable, c(paste0("x", 1:5), "f"))
  expect_equal(vi$variable[1], "x1")
  expect_gt(vi$lower[1], max(vi$upper[-1]))
  expect_equal(sum(vi$mean), 1, tolerance = 1e-8)

  pd <- partial_dependence(fit, "x1", grid_size = 8)
  expect_equal(nrow(pd), 8)
  expect_true(all(pd$lower <= pd$mean & pd$mean <= pd$upper))
  # the true partial dependence is 4 * x1 plus a constant
  expect_gt(cor(pd$x1, pd$mean), 0.95)
  expect_equal(coef(lm(mean ~ x1, pd))[["x1"]], 4, tolerance = 0.25)

  pd2 <- partial_dependence(fit, c("x2", "f"), grid_size = 4)
  expect_equal(nrow(pd2), 4 * 3)
  expect_setequal(as.character(pd2$f), letters[1:3])
  expect_error(partial_dependence(fit, "x9"), "`x9` is not")

  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  expect_silent(plot(vi))
  expect_silent(plot(pd))
  expect_silent(plot(pd2))
  expect_silent(plot(fit))
  expect_silent(pp_check(fit, ndraws = 5))
})

test_that("importance is per predictor, over the variables of its formula", {
  d <- interface_data(n = 80)
  fit <- quick_fit(list(y_gauss ~ x1 + f, sigma ~ x2), d, gaussian_ls())
  vi <- variable_importance(fit)
  expect_setequal(vi$variable[vi$predictor == "mu"], c("x1", "f"))
  expect_equal(vi$variable[vi$predictor == "sigma"], "x2")
  expect_equal(vi$mean[vi$predictor == "sigma"], 1)
})

test_that("the printed importance says when it cannot select variables", {
  d <- interface_data(n = 80)
  sparse <- quick_fit(y_gauss ~ x1 + x2 + f, d, gaussian())
  expect_true(sparse$settings$sparse)
  uniform <- quick_fit(y_gauss ~ x1 + x2 + f, d, gaussian(), sparse = FALSE)
  expect_output(print(variable_importance(uniform)), "without the sparsity prior.*sparse = TRUE")
  out <- capture.output(print(variable_importance(sparse)))
  expect_false(any(grepl("sparsity prior", out)))
  expect_true(any(grepl("x1", out)))
})
