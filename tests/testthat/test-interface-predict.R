# Predictions with brms' semantics: predict() summarises the posterior
# predictive distribution, fitted() the expected value, both at new data,
# with their probabilities, draws, random-intercept and new-level choices.

d <- interface_data()
fit <- quick_fit(y_gauss ~ x1 + x2 + f + (1 | g), d, gaussian())
nd <- d[c(3, 8, 21), ]

test_that("predict() is the posterior predictive and fitted() the expected value", {
  p <- predict(fit, newdata = nd)
  f <- fitted(fit, newdata = nd)
  expect_identical(colnames(p), c("Estimate", "Est.Error", "Q2.5", "Q97.5"))
  expect_identical(dim(f), c(3L, 4L))
  mu <- posterior_epred(fit, newdata = nd)
  expect_equal(unname(f[, "Estimate"]), unname(colMeans(mu)))
  expect_equal(unname(f[, "Q97.5"]), unname(apply(mu, 2, quantile, 0.975)))
  # the predictive spread adds the noise to the spread of the mean: by the
  # law of total variance its variance is about var(mu) + E(sigma^2); with
  # 50 draws the sample variance is off by up to about 40% at 3 sd
  sigma2 <- mean(as.matrix(fit, variable = "sigma")^2)
  ratio <- p[, "Est.Error"]^2 / (f[, "Est.Error"]^2 + sigma2)
  expect_true(all(ratio > 0.5 & ratio < 1.6), info = paste(round(ratio, 2), collapse = " "))
  expect_true(all(p[, "Q97.5"] - p[, "Q2.5"] > f[, "Q97.5"] - f[, "Q2.5"]))
  # probs, robust, summary and ndraws are honoured
  q <- fitted(fit, newdata = nd, probs = c(0.1, 0.5, 0.9), robust = TRUE)
  expect_identical(colnames(q), c("Estimate", "Est.Error", "Q10", "Q50", "Q90"))
  expect_equal(unname(q[, "Estimate"]), unname(q[, "Q50"]))
  expect_equal(unname(q[, "Q10"]), unname(apply(mu, 2, quantile, 0.1)))
  expect_identical(dim(predict(fit, newdata = nd, summary = FALSE, ndraws = 7)), c(7L, 3L))
  expect_identical(dim(fitted(fit, summary = FALSE, ndraws = 9)), c(9L, nrow(d)))
  expect_equal(fitted(fit, type = "link", summary = FALSE), posterior_linpred(fit))
  expect_equal(fitted(fit, scale = "linear"), fitted(fit, type = "link"))
})

test_that("95% predictive intervals cover about 95% of new observations", {
  train <- interface_data(n = 200, seed = 21)
  test <- interface_data(n = 400, seed = 22)
  m <- sylvanix(y_gauss ~ x1 + x2 + f, train, num_trees = 30, chains = 2, warmup = 150,
                draws = 150, seed = 5, refresh = 0)
  inside <- function(iv) mean(test$y_gauss >= iv[, 1] & test$y_gauss <= iv[, 2])
  pred <- predict(m, newdata = test)
  # binomial sd of a share of 400 at 0.95 is 0.011; the random intercepts
  # of s1 and s2 are noise the model does not see, which lowers coverage a
  # little (the interval still holds about 93% of them)
  expect_gt(inside(pred[, c("Q2.5", "Q97.5")]), 0.89)
  expect_lt(inside(pred[, c("Q2.5", "Q97.5")]), 0.99)
  # credible intervals of the mean are not prediction intervals
  expect_lt(inside(fitted(m, newdata = test)[, c("Q2.5", "Q97.5")]), 0.75)
  pi <- predictive_interval(m, newdata = test, prob = 0.9)
  expect_identical(colnames(pi), c("5%", "95%"))
  expect_gt(inside(pi), 0.84)
  expect_lt(inside(pi), 0.95)
})

test_that("categorical fits give category probabilities", {
  m <- quick_fit(y_cat ~ x1 + f, d, multinomial())
  p <- predict(m, newdata = nd)
  expect_identical(colnames(p), c("P(Y = p)", "P(Y = q)", "P(Y = r)"))
  expect_equal(unname(rowSums(p)), rep(1, 3))
  f <- fitted(m, newdata = nd)
  expect_identical(dim(f), c(3L, 4L, 3L))
  expect_identical(dimnames(f)[[3]], c("p", "q", "r"))
  expect_equal(unname(apply(f[, "Estimate", ], 1, sum)), rep(1, 3))
  expect_identical(dimnames(posterior_epred(m, newdata = nd))[[3]], c("p", "q", "r"))
  expect_error(predictive_interval(m), "probability of each category")
  expect_error(residuals(m), "not defined for categorical")
})

test_that("new groups need allow_new_levels, and re_formula picks the intercepts", {
  new <- transform(nd, g = c("s1", "zz", NA))
  expect_error(fitted(fit, newdata = new), "Level\\(s\\) 'zz' of grouping factor `g`.*allow_new_levels")
  expect_error(posterior_predict(fit, newdata = new), "allow_new_levels")
  # a new level draws its intercept from N(0, sd_g): wider than a known one
  f <- fitted(fit, newdata = new, allow_new_levels = TRUE)
  expect_gt(f[2, "Est.Error"], 2 * f[1, "Est.Error"])
  none <- fitted(fit, newdata = new, re_formula = NA)
  expect_equal(fitted(fit, newdata = new, re_formula = ~0), none)
  expect_equal(fitted(fit, newdata = nd, re_formula = ~ (1 | g)), fitted(fit, newdata = nd))
  expect_error(fitted(fit, re_formula = ~ (1 | h)), "may only name the model's random intercepts")
  expect_error(fitted(fit, re_formula = "g"), "`re_formula` must be NULL")
  # residuals and the log-likelihood at new data read the response there
  r <- residuals(fit, newdata = nd, summary = FALSE)
  expect_equal(r, -sweep(posterior_epred(fit, newdata = nd), 2, nd$y_gauss))
  pearson <- withr::with_seed(4, residuals(fit, type = "pearson")[, "Estimate"])
  spread <- withr::with_seed(4, apply(posterior_predict(fit), 2, sd))
  expect_equal(pearson, residuals(fit)[, "Estimate"] / spread)
  expect_identical(dim(log_lik(fit, newdata = nd, ndraws = 5)), c(5L, 3L))
  expect_error(log_lik(fit, newdata = nd[, c("x1", "x2", "f", "g")]), "lacks the response")
})
