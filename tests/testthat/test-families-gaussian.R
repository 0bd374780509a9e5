# Gaussian-family state, the sweep handshake and the target-form contract.

test_that("the sweep handshake needs forests and exactly one aux update", {
  h <- load_harness("family.cpp")
  cases <- list(
    list(events = c("forest", "aux", "check"), want = TRUE),
    list(events = c("forest", "forest", "aux", "check"), want = TRUE),
    list(events = c("check"), want = FALSE),
    # a failed sweep resets the counters: the next proper sweep passes
    list(events = c("forest", "aux", "aux", "check", "forest", "aux", "check"),
         want = c(FALSE, TRUE)),
    list(events = c("aux", "check", "forest", "aux", "check"),
         want = c(FALSE, TRUE)),
    list(events = c("forest", "check", "aux", "check"), want = c(FALSE, FALSE))
  )
  for (cs in cases) {
    expect_identical(h$handshake(cs$events), cs$want,
                     info = paste(cs$events, collapse = " "))
  }
})

test_that("target forms and exponential rates pair up", {
  h <- load_harness("family.cpp")
  cases <- list(
    list("gaussian", list(sigma_hat = 1), 0L, c(1, 0)),
    list("gaussian_ls", list(), 0L, c(1, 0)),
    list("gaussian_ls", list(), 1L, c(3, -2)),
    list("Gamma_ls", list(), 0L, c(3, -1)),
    list("Gamma_ls", list(), 1L, c(0, 0))
  )
  for (cs in cases) {
    expect_identical(h$form_and_rate(cs[[1]], cs[[2]], cs[[3]]), cs[[4]],
                     info = paste(cs[[1]], cs[[3]]))
  }
  # a family that only states its form gets the matching default rate
  expect_identical(vapply(0:4, h$exp_rate_for_form, 0), c(0, 0, 1, -1, 0))
})

test_that("set_aux moves sigma, tau and the eta-free total together", {
  h <- load_harness("family.cpp")
  y <- c(0.3, -1, 2)
  w <- c(1, 0, 2.5)
  # precision weights: the normal constant counts once per weighted
  # observation, and each weight adds log(w) / 2
  start <- h$gaussian_after_set_aux(y, w, 2, numeric(0))
  expect_identical(start[1:2], c(2, 0.25))
  expect_equal(start[3], 2 * (-0.9189385332046728 - log(2)))
  after <- h$gaussian_after_set_aux(y, w, 2, 3)
  expect_equal(after[1:2], c(3, 1 / 9))
  expect_equal(after[3], 2 * (-0.9189385332046728 - log(3)))
  expect_equal(after[4], after[3] + log(2.5) / 2)
})

test_that("update_aux keeps sigma when every weight is zero", {
  h <- load_harness("family.cpp")
  set.seed(3)
  chain <- h$gaussian_sigma_chain(c(1, 2, 3), c(0, 0, 0), c(0, 0, 0), 1.5, 50L)
  expect_identical(chain, rep(1.5, 50))
})

test_that("update_aux samples sigma from its weighted half-Cauchy posterior", {
  h <- load_harness("family.cpp")
  set.seed(20)
  n <- 20
  r <- rnorm(n, 0, 0.7)
  w <- rep(c(1, 2), length.out = n)
  eta <- rnorm(n)
  y <- eta + r
  scale <- 1
  SS <- sum(w * r^2)
  W <- sum(w > 0) # precision weights: sigma's posterior counts observations
  post <- function(s) dcauchy(s, 0, scale) * exp(-W * log(s) - SS / (2 * s^2))
  Z <- integrate(post, 0, Inf)$value
  mean_sigma <- integrate(function(s) s * post(s), 0, Inf)$value / Z
  q <- 0.8
  tail_prob <- integrate(post, q, Inf)$value / Z

  set.seed(21)
  draws <- h$gaussian_sigma_chain(y, w, eta, scale, 20500L)[-(1:500)]
  # Batch means (40 batches of 500) absorb the chain's autocorrelation; 4
  # standard errors keep a false alarm below 1e-4.
  check <- function(v, target, what) {
    b <- colMeans(matrix(v, ncol = 40))
    se <- sd(b) / sqrt(40)
    expect_lt(abs(mean(v) - target), 4 * se, label = what)
  }
  check(draws, mean_sigma, "posterior mean of sigma")
  check(as.numeric(draws > q), tail_prob, "posterior tail probability")
})

test_that("Gaussian weights are precision weights: their scale moves sigma, not the fit", {
  d <- interface_data(n = 60)
  w <- rep(c(1, 2, 0.5, 0), length.out = nrow(d))
  fit <- function(w) quick_fit(y_gauss ~ x1 + f, d, gaussian(), weights = w)
  a <- fit(w)
  b <- fit(100 * w)
  expect_equal(fitted(b, summary = FALSE), fitted(a, summary = FALSE), tolerance = 1e-8)
  sigma <- function(f) unlist(lapply(f$chains, function(ch) ch$aux[, 1]))
  expect_equal(sigma(b) / sigma(a), rep(10, length(sigma(a))), tolerance = 1e-8)
  # observation i has standard deviation sigma / sqrt(w_i); weight 0 drops it
  eta <- posterior_linpred(a)
  s <- sigma(a)
  want <- t(vapply(seq_along(s), function(r) {
    ifelse(w > 0, dnorm(d$y_gauss, eta[r, ], s[r] / sqrt(w), log = TRUE), 0)
  }, numeric(nrow(d))))
  expect_equal(log_lik(a), want, tolerance = 1e-10)
})
