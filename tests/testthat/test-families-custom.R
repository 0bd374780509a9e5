# Families and links written in R, in the core: evaluation by blocks, the
# checks of what the R functions return, posteriors against the built-in
# families, and R errors raised inside the functions.

eval_logdens <- function(family, spec, y, eta, w = rep(1, length(y)), link = "") {
  .Call("_sylvanix_sylvanix_logdens", y, w, eta, family, link, spec, matrix(0, 0, 0),
        PACKAGE = "sylvanix")
}

eval_derivs <- function(family, spec, y, eta, k = 0L, block = TRUE, link = "",
                        w = rep(1, length(y))) {
  .Call("_sylvanix_sylvanix_derivs", y, w, eta, family, link, spec, matrix(0, 0, 0),
        as.integer(k), FALSE, block, PACKAGE = "sylvanix")
}

custom_spec <- function(logdens, derivatives = NULL, P = 1L, A = 0L) {
  list(num_aux = A, aux_names = if (A > 0) paste0("a", seq_len(A)), name = "test",
       derivatives = derivatives, logdens = logdens, num_predictors = P)
}

# A normal density with standard deviation 2, and one whose log standard
# deviation is the auxiliary parameter; both count their calls.
counter <- new.env()
normal2 <- function(y, eta) {
  counter$calls <- counter$calls + 1
  dnorm(y, eta[, 1], 2, log = TRUE)
}
normal2_derivs <- function(y, eta, k) list(score = (y - eta[, 1]) / 4, info = rep(0.25, length(y)))
normal_aux <- function(y, eta, aux) {
  counter$calls <- counter$calls + 1
  dnorm(y, eta[, 1], exp(aux[1]), log = TRUE)
}

test_that("a custom family evaluates its R functions by blocks, weighted, with or without derivatives", {
  y <- c(0.3, -1.2, 2.5, 0.7, 1.1)
  w <- c(1, 2, 0, 0.5, 1)
  eta <- list(matrix(c(0.1, -0.4, 1.0, 0.2, 0.9), 1))
  counter$calls <- 0
  ld <- eval_logdens("custom", custom_spec(normal2), y, eta, w)
  expect_equal(as.vector(ld), w * dnorm(y, eta[[1]][1, ], 2, log = TRUE))
  expect_identical(counter$calls, 1)  # the whole block in one call
  for (block in c(TRUE, FALSE)) {
    with_d <- eval_derivs("custom", custom_spec(normal2, normal2_derivs), y, eta, block = block)
    numeric <- eval_derivs("custom", custom_spec(normal2), y, eta, block = block)
    expect_equal(as.vector(with_d$d1), (y - eta[[1]][1, ]) / 4, info = paste(block))
    expect_equal(as.vector(with_d$info), rep(0.25, 5), info = paste(block))
    expect_equal(numeric$d1, with_d$d1, tolerance = 1e-7, info = paste(block))
    expect_equal(numeric$info, with_d$info, tolerance = 1e-6, info = paste(block))
  }
  # auxiliary values per observation: a block splits into runs of equal values
  aux <- c(0, 0, log(2), log(2), 0)
  counter$calls <- 0
  ld <- eval_logdens("custom", custom_spec(normal_aux, A = 1L), y,
                     c(eta, list(matrix(aux, 1))))
  expect_equal(as.vector(ld), dnorm(y, eta[[1]][1, ], exp(aux), log = TRUE))
  expect_identical(counter$calls, 3)
  # the auxiliary parameter's score: central differences in it
  d <- eval_derivs("custom", custom_spec(normal_aux, A = 1L), y, c(eta, list(matrix(aux, 1))),
                   k = 1L)
  z2 <- (y - eta[[1]][1, ])^2 / exp(2 * aux)
  expect_equal(as.vector(d$d1), z2 - 1, tolerance = 1e-6)
  expect_equal(as.vector(d$info), 2 * z2, tolerance = 1e-5)
})

test_that("what the R functions return is checked, with messages that name them", {
  y <- c(1, 2, 3)
  eta <- list(matrix(0, 1, 3))
  ld_with <- function(value) function(y, eta) value
  dv_with <- function(value) function(y, eta, k) value
  ld_cases <- list(
    list(ld_with(1), "the log density supplied to custom_family() returned 1 values for 3 observations."),
    list(ld_with(c("a", "b", "c")), "the log density supplied to custom_family() must return a numeric vector."),
    list(ld_with(c(TRUE, FALSE, TRUE)), "must return a numeric vector."),
    list(ld_with(c(-1, NaN, -1)), "returned NaN (for y = 2); return -Inf where the density is zero.")
  )
  for (cs in ld_cases) {
    expect_error(eval_logdens("custom", custom_spec(cs[[1]]), y, eta), cs[[2]], fixed = TRUE)
  }
  expect_equal(as.vector(eval_logdens("custom", custom_spec(ld_with(-(1:3))), y, eta)), -(1:3))
  dv_cases <- list(
    list(dv_with(list(score = 1:3)), "Index out of bounds: [index='info']."),
    list(dv_with(list(score = 1:3, info = 1:2)),
         "the derivatives supplied to custom_family() must return one score and one information value per observation."),
    list(dv_with(list(score = c("a", "b", "c"), info = 1:3)), "one score and one information value"),
    list(dv_with(list(score = c(1, NaN, 1), info = 1:3)), "returned a NaN score (for y = 2).")
  )
  for (cs in dv_cases) {
    expect_error(eval_derivs("custom", custom_spec(normal2, cs[[1]]), y, eta), cs[[2]],
                 fixed = TRUE)
  }
  expect_error(eval_logdens("custom", custom_spec("dnorm"), y, eta),
               "Cannot convert object to a function", fixed = TRUE)
  expect_error(eval_logdens("custom", custom_spec(normal2, P = 0L), y, list()),
               "`num_predictors` of a custom family must be at least 1.", fixed = TRUE)
})

test_that("a link from R composes with the inner family, and its results are checked", {
  set.seed(31)
  y <- c(1, 0, 1, 1, 0)
  eta <- list(matrix(rnorm(5), 1))
  probit <- list(link_theta = function(e) qlogis(pnorm(e)),
                 link_dtheta = function(e) dnorm(e) / (pnorm(e) * pnorm(-e)))
  builtin <- eval_derivs("binomial", list(), y, eta, link = "probit")
  for (spec in list(probit, probit["link_theta"])) {  # analytic slope, then numeric
    label <- paste(names(spec), collapse = "+")
    expect_equal(eval_logdens("binomial", spec, y, eta, link = "logit"),
                 eval_logdens("binomial", list(), y, eta, link = "probit"), info = label)
    for (block in c(TRUE, FALSE)) {
      got <- eval_derivs("binomial", spec, y, eta, link = "logit", block = block)
      expect_equal(got, builtin, tolerance = 1e-7, info = paste(label, block))
    }
  }
  bad <- list(
    list(list(link_theta = function(e) e[-1]),
         "the link supplied to sylvanix() returned 4 values for 5 observations."),
    list(list(link_theta = function(e) as.character(e)),
         "the link supplied to sylvanix() must return a numeric vector."),
    list(list(link_theta = identity, link_dtheta = function(e) 1),
         "the link derivative supplied to sylvanix() returned 1 values for 5 observations.")
  )
  for (cs in bad) {
    expect_error(eval_derivs("binomial", cs[[1]], y, eta, link = "logit"), cs[[2]], fixed = TRUE)
  }
})

# --- fits --------------------------------------------------------------------

custom_data <- function(n, seed) {
  set.seed(seed)
  X <- matrix(runif(n * 2), n, 2)
  f <- sin(2 * pi * X[, 1]) + X[, 2]
  list(X = X, f = f, y = f + rnorm(n, 0, 0.5))
}

test_that("R is called once per block of observations, not once per observation", {
  d <- custom_data(200, 32)
  lengths <- numeric()
  ld <- function(y, eta) {
    lengths[length(lengths) + 1] <<- length(y)
    dnorm(y, eta[, 1], 0.5, log = TRUE)
  }
  theta_lengths <- numeric()
  link <- function(e) {
    theta_lengths[length(theta_lengths) + 1] <<- length(e)
    e
  }
  ctl <- fit_control(num_trees = 10L, num_burn = 20L, num_draws = 20L)
  call_fit(d$X, d$y, control = ctl, family = "custom", spec = custom_spec(ld),
           offset = matrix(mean(d$y), 1, 200))
  call_fit(d$X, d$y, control = ctl, spec = list(sigma_hat = 1, link_theta = link),
           offset = matrix(mean(d$y), 1, 200))
  for (len in list(lengths, theta_lengths)) {
    expect_gt(mean(len), 20)
    # a few calls per tree update, whatever the number of observations
    expect_lt(length(len), 40 * 10 * 40)
  }
})

# Posterior means of several quantities from two chains agree within their
# Monte Carlo error (batch means), with a margin for the number compared.
expect_same_posterior <- function(a, b, label) {
  se <- sqrt(apply(a, 2, batch_se)^2 + apply(b, 2, batch_se)^2)
  z <- abs(colMeans(a) - colMeans(b)) / se
  expect_true(all(z < 4), label = paste(label, ": z =", paste(round(z, 2), collapse = ", ")))
}

test_that("a custom Gaussian family reproduces the built-in Gaussian posterior", {
  d <- custom_data(100, 33)
  n <- 100
  sigma_hat <- sd(d$y)
  # log sigma as the auxiliary parameter, with the built-in family's
  # half-Cauchy prior on sigma (and its Jacobian) spread over the observations;
  # the pinned forest's own normal prior is made flat by a large scale
  ld <- function(y, eta, aux) {
    prior <- dcauchy(exp(aux[1]), 0, sigma_hat, log = TRUE) + log(2) + aux[1]
    dnorm(y, eta[, 1], exp(aux[1]), log = TRUE) + prior / n
  }
  dv <- function(y, eta, k, aux) {
    list(score = (y - eta[, 1]) / exp(2 * aux[1]), info = rep(exp(-2 * aux[1]), length(y)))
  }
  s <- 0.5 / sqrt(10)
  builtin <- call_fit(d$X, d$y, spec = list(sigma_hat = sigma_hat),
                      control = fit_control(num_trees = 10L, num_burn = 200L,
                                            num_draws = 2000L, sigma_mu = s),
                      offset = matrix(mean(d$y), 1, n))
  custom <- call_fit(d$X, d$y, family = "custom", spec = custom_spec(ld, dv, A = 1L),
                     control = fit_control(K = 2, num_trees = c(10L, 1L), num_burn = 200L,
                                           num_draws = 2000L, sigma_mu = c(s, 10)),
                     offset = rbind(rep(mean(d$y), n), log(sigma_hat)))
  pick <- c(5, 50, 95)
  expect_same_posterior(cbind(builtin$eta[[1]][, pick], builtin$aux[, 1]),
                        cbind(custom$eta[[1]][, pick], exp(custom$aux[, 1])),
                        "custom against built-in Gaussian")
})

test_that("a custom family with one auxiliary parameter recovers it", {
  set.seed(34)
  n <- 200
  X <- matrix(runif(n * 2), n, 2)
  mu <- exp(1 + 0.8 * sin(2 * pi * X[, 1]))
  y <- rnbinom(n, size = 3, mu = mu)
  nb <- function(y, eta, aux) dnbinom(y, size = exp(aux[1]), mu = exp(eta[, 1]), log = TRUE)
  fit <- call_fit(X, y, family = "custom", spec = custom_spec(nb, A = 1L),
                  control = fit_control(K = 2, num_trees = c(10L, 1L), num_burn = 150L,
                                        num_draws = 150L, sigma_mu = c(0.1, 2)),
                  offset = rbind(rep(log(mean(y)), n), 0))
  log_theta <- fit$aux[, 1]
  expect_lt(abs(mean(log_theta) - log(3)), 3.5 * sd(log_theta))
  # Over seeds 34-39 this correlation ranges 0.88-0.95 (posterior spread at
  # n = 200, not Monte Carlo error); a family that ignores the data gives ~0.
  expect_gt(cor(colMeans(fit$eta[[1]]), log(mu)), 0.8)
})

test_that("a link written in R reproduces the built-in link's posterior", {
  set.seed(35)
  n <- 120
  X <- matrix(runif(n * 2), n, 2)
  y <- rbinom(n, 1, pnorm(sin(2 * pi * X[, 1])))
  ctl <- fit_control(num_trees = 10L, num_burn = 100L, num_draws = 800L,
                     sigma_mu = 1.5 / sqrt(10))
  start <- matrix(qnorm(mean(y)), 1, n)
  builtin <- call_fit(X, y, control = ctl, family = "binomial", link = "probit",
                      spec = list(), offset = start)
  linked <- call_fit(X, y, control = ctl, family = "binomial", link = "logit",
                     spec = list(link_theta = function(e) qlogis(pnorm(e)),
                                 link_dtheta = function(e) dnorm(e) / (pnorm(e) * pnorm(-e))),
                     offset = start)
  pick <- c(10, 60, 110)
  expect_same_posterior(builtin$eta[[1]][, pick], linked$eta[[1]][, pick],
                        "probit link from R against the built-in one")
})

test_that("an R error inside a user's function reaches the caller and leaves nothing behind", {
  d <- custom_data(60, 36)
  ctl <- fit_control(num_trees = 5L, num_burn = 10L, num_draws = 10L)
  start <- matrix(mean(d$y), 1, 60)
  run <- function(spec, family = "custom") {
    set.seed(7)
    call_fit(d$X, d$y, control = ctl, family = family, spec = spec, offset = start)
  }
  failing <- function(after) {
    calls <- 0
    function(...) {
      calls <<- calls + 1
      if (calls > after) stop("boom in the user's function")
      normal2(...)
    }
  }
  before <- run(custom_spec(normal2))
  cases <- list(
    list(custom_spec(failing(30)), "custom", "logdens(y, eta)"),
    list(custom_spec(normal2, function(y, eta, k) stop("boom in the user's function")),
         "custom", "derivatives(y, eta, k)"),
    list(list(sigma_hat = 1, link_theta = function(e) if (length(e) < 60) stop("boom in the user's function") else e),
         "gaussian", "link(eta)")
  )
  for (cs in cases) {
    err <- tryCatch(run(cs[[1]], cs[[2]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), "boom in the user's function")
    expect_identical(deparse(conditionCall(err)), cs[[3]])
    expect_identical(run(custom_spec(normal2)), before, info = cs[[3]])
  }
})
