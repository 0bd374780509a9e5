# Whole fits with latent data against the direct families on the same data:
# the posterior of every predictor at every observation must agree within
# Monte Carlo error.

augmented_binary_cases <- function() {
  set.seed(7)
  n <- 80
  X <- matrix(stats::runif(n * 2), n, 2)
  eta <- -0.2 + 0.9 * sin(2 * pi * X[, 1]) + 0.6 * (2 * X[, 2] - 1)
  trials <- sample(1:4, n, replace = TRUE)
  eta2 <- cbind(0.3 + 1.5 * sin(2 * pi * X[, 1]), -0.2 + 1.5 * (2 * X[, 2] - 1))
  p <- cbind(1, exp(eta2)) / rowSums(cbind(1, exp(eta2)))
  list(
    probit = list(family = "binomial", link = "probit", spec = list(), K = 1, X = X,
                  y = as.numeric(stats::runif(n) < stats::pnorm(eta)), w = rep(1, n)),
    logit_trials = list(family = "binomial", link = "logit", spec = list(), K = 1, X = X,
                        y = stats::rbinom(n, trials, stats::plogis(eta)) / trials, w = trials),
    multinomial = list(family = "multinomial", link = "", spec = list(symmetric = FALSE, num_cat = 3L),
                       K = 2, X = X, w = rep(1, n),
                       y = apply(p, 1, function(pr) sample.int(3, 1, prob = pr)) - 1)
  )
}

test_that("augmented binary and multinomial fits give the posterior of the direct families", {
  cases <- augmented_binary_cases()
  for (nm in names(cases)) {
    fits <- fit_direct_and_augmented(cases[[nm]])
    derived <- if (nm == "multinomial") function(eta) {
      # class probabilities of categories 1 and 2 (category 0 is their complement)
      den <- 1 + exp(eta[[1]]) + exp(eta[[2]])
      list(`P(category 1)` = exp(eta[[1]]) / den, `P(category 2)` = exp(eta[[2]]) / den)
    }
    expect_same_fits(fits$direct, fits$augmented, nm, derived)
    expect_equal(fits$augmented$loglik[, 1], rowSums(.Call(
      "_sylvanix_sylvanix_logdens", cases[[nm]]$y, cases[[nm]]$w, fits$augmented$eta,
      cases[[nm]]$family, cases[[nm]]$link, cases[[nm]]$spec, matrix(0, 0, 0),
      PACKAGE = "sylvanix")), tolerance = 1e-10, label = paste(nm, "reported log-likelihood"))
  }
})
