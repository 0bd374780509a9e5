# The family evaluation routines, from R.

logdens <- function(y, w, draws, family, spec, aux = matrix(0, 0, 0))
  .Call("_sylvanix_sylvanix_logdens", y, w, draws, family, "", spec, aux,
        PACKAGE = "sylvanix")
derivs <- function(y, w, draws, family, spec, k, numeric = FALSE, block = FALSE,
                   aux = matrix(0, 0, 0))
  .Call("_sylvanix_sylvanix_derivs", y, w, draws, family, "", spec, aux,
        as.integer(k), numeric, block, PACKAGE = "sylvanix")
loglik_delta <- function(y, w, eta, new_h, family, spec, k, aux = numeric(0))
  .Call("_sylvanix_sylvanix_loglik_delta", y, w, eta, new_h, family, "", spec,
        aux, as.integer(k), PACKAGE = "sylvanix")

# Fixture: D draws of every predictor of each family, with weights that
# include 0 and 2.
fixture <- function(family, n = 6, D = 3, seed = 1) {
  set.seed(seed)
  K <- if (family == "gaussian") 1 else 2
  y <- if (family == "Gamma_ls") rgamma(n, 2, 1) else rnorm(n)
  w <- rep(c(1, 0, 2), length.out = n)
  draws <- lapply(seq_len(K), function(k) matrix(rnorm(D * n, 0, 0.5), D, n))
  list(y = y, w = w, draws = draws, n = n, D = D, K = K)
}

# Weighted log densities in R's own parameterisations. Gaussian weights are
# precision weights (sd sigma / sqrt(w)); the other families multiply the log
# density by the weight. A zero weight contributes nothing.
r_logdens <- list(
  gaussian = function(y, w, e, sigma) {
    ifelse(w > 0, dnorm(y, e[[1]], sigma / sqrt(w), log = TRUE), 0)
  },
  gaussian_ls = function(y, w, e, sigma) w * dnorm(y, e[[1]], exp(e[[2]]), log = TRUE),
  Gamma_ls = function(y, w, e, sigma) {
    shape <- exp(-e[[2]])
    w * dgamma(y, shape = shape, rate = shape / exp(e[[1]]), log = TRUE)
  }
)

test_that("logdens equals R's densities, weighted, draw by draw", {
  for (family in names(r_logdens)) {
    fx <- fixture(family)
    spec <- list(sigma_hat = 1.3)
    got <- logdens(fx$y, fx$w, fx$draws, family, spec)
    want <- t(sapply(seq_len(fx$D), function(d) {
      e <- lapply(fx$draws, function(m) m[d, ])
      r_logdens[[family]](fx$y, fx$w, e, 1.3)
    }))
    expect_equal(got, want, tolerance = 1e-12, info = family)
  }
})

test_that("logdens takes sigma per draw from aux and keeps spec's without it", {
  fx <- fixture("gaussian")
  sig <- c(0.5, 1, 4)
  got <- logdens(fx$y, fx$w, fx$draws, "gaussian", list(sigma_hat = 2),
                 aux = matrix(sig))
  want <- t(sapply(1:3, function(d) r_logdens$gaussian(fx$y, fx$w, list(fx$draws[[1]][d, ]), sig[d])))
  expect_equal(got, want, tolerance = 1e-12)
  # zero-weight observations give 0, even at a non-finite predictor
  fx$draws[[1]][, 2] <- NaN
  got <- logdens(fx$y, fx$w, fx$draws, "gaussian", list(sigma_hat = 2))
  expect_identical(got[, 2], rep(0, 3))
  expect_true(all(is.finite(got)))
})

test_that("row sums of logdens are the family's total log-likelihood", {
  h <- load_harness("family.cpp")
  for (family in names(r_logdens)) {
    fx <- fixture(family)
    aux <- if (family == "gaussian") matrix(c(0.7, 1.1, 3)) else matrix(0, 0, 0)
    got <- logdens(fx$y, fx$w, fx$draws, family, list(sigma_hat = 1), aux)
    for (d in seq_len(fx$D)) {
      eta <- do.call(rbind, lapply(fx$draws, function(m) m[d, ]))
      a <- if (ncol(aux)) aux[d, ] else numeric(0)
      expect_equal(sum(got[d, ]),
                   h$total_loglik(family, list(sigma_hat = 1), fx$y, fx$w, eta, a),
                   tolerance = 1e-12, info = paste(family, d))
    }
  }
})

test_that("logdens and derivs reject draws that do not fit the family", {
  fx <- fixture("gaussian_ls")
  fg <- fixture("gaussian")
  routines <- list(
    logdens = function(fx, family, spec, draws = fx$draws, aux = matrix(0, 0, 0)) {
      logdens(fx$y, fx$w, draws, family, spec, aux)
    },
    # a list shorter than the family's predictors once read past its end
    derivs = function(fx, family, spec, draws = fx$draws, aux = matrix(0, 0, 0)) {
      derivs(fx$y, fx$w, draws, family, spec, 0, aux = aux)
    }
  )
  cases <- list(
    list(fx, "gaussian_ls", list(), draws = fx$draws[1],
         msg = "`eta_draws` must have one matrix per additive predictor (2)."),
    list(fx, "gaussian_ls", list(), draws = list(),
         msg = "`eta_draws` must have one matrix per additive predictor (2)."),
    list(fx, "gaussian_ls", list(), draws = list(fx$draws[[1]], fx$draws[[2]][, -1]),
         msg = "`eta_draws` and `y` disagree about the number of observations."),
    list(fg, "gaussian", list(sigma_hat = 1), aux = matrix(1, 2, 1),
         msg = "`aux` must have one row per draw."),
    list(fg, "gaussian", list(sigma_hat = 1), draws = list(1:6), msg = "Not a matrix.")
  )
  for (name in names(routines)) {
    for (cs in cases) {
      msg <- cs$msg
      cs$msg <- NULL
      expect_error(do.call(routines[[name]], cs), msg, fixed = TRUE, info = paste(name, msg))
    }
  }
})

test_that("analytic derivatives agree with central differences and blocks", {
  cases <- list(
    list("gaussian", 0, TRUE), list("gaussian_ls", 0, TRUE),
    list("gaussian_ls", 1, TRUE), list("Gamma_ls", 0, TRUE),
    # the dispersion's analytic information is the expected one
    list("Gamma_ls", 1, FALSE)
  )
  for (cs in cases) {
    family <- cs[[1]]; k <- cs[[2]]
    fx <- fixture(family)
    spec <- list(sigma_hat = 0.8)
    an <- derivs(fx$y, fx$w, fx$draws, family, spec, k)
    nu <- derivs(fx$y, fx$w, fx$draws, family, spec, k, numeric = TRUE)
    bl <- derivs(fx$y, fx$w, fx$draws, family, spec, k, numeric = TRUE, block = TRUE)
    label <- paste(family, k)
    expect_named(an, c("d1", "info"))
    pos <- fx$w > 0
    # central differences with step 1e-4: truncation ~1e-8, rounding ~1e-7
    expect_equal(an$d1[, pos], nu$d1[, pos], tolerance = 1e-6, info = label)
    if (cs[[3]]) expect_equal(an$info[, pos], nu$info[, pos], tolerance = 1e-5, info = label)
    expect_equal(bl, an, tolerance = 1e-14, info = label)
    # zero weights: 0/0 analytically and in blocks, unweighted differences numerically
    expect_true(all(is.nan(an$d1[, !pos])) && all(is.nan(an$info[, !pos])), info = label)
    expect_true(all(is.nan(bl$d1[, !pos])), info = label)
    expect_true(all(is.finite(nu$d1[, !pos])), info = label)
  }
  # the numeric route is unweighted: the same as with unit weights
  fx <- fixture("gaussian_ls")
  expect_equal(derivs(fx$y, fx$w, fx$draws, "gaussian_ls", list(), 1, numeric = TRUE),
               derivs(fx$y, rep(1, fx$n), fx$draws, "gaussian_ls", list(), 1, numeric = TRUE))
  # Gaussian score and information in closed form, with sigma from aux
  fg <- fixture("gaussian")
  got <- derivs(fg$y, fg$w, fg$draws, "gaussian", list(sigma_hat = 1), 0,
                aux = matrix(c(1, 2, 0.5)))
  tau <- c(1, 0.25, 4)
  pos <- fg$w > 0
  expect_equal(got$d1[, pos], (tau * (matrix(fg$y, 3, fg$n, byrow = TRUE) - fg$draws[[1]]))[, pos])
  expect_equal(got$info[, pos], matrix(tau, 3, sum(pos)))
})

test_that("derivs refuses a predictor index outside the family", {
  fx <- fixture("gaussian")
  for (k in c(-1, 1)) {
    expect_error(derivs(fx$y, fx$w, fx$draws, "gaussian", list(sigma_hat = 1), k),
                 "`k` must index an additive predictor (0 to 0).", fixed = TRUE)
  }
})

test_that("loglik_delta matches two passes over full and partial chunks", {
  n <- 300 # one chunk of 256 and one of 44
  set.seed(5)
  for (cs in list(list("gaussian", 0), list("gaussian_ls", 0), list("gaussian_ls", 1),
                  list("Gamma_ls", 0), list("Gamma_ls", 1))) {
    family <- cs[[1]]; k <- cs[[2]]
    K <- if (family == "gaussian") 1 else 2
    y <- if (family == "Gamma_ls") rgamma(n, 2, 1) else rnorm(n)
    w <- sample(c(0, 1, 2.5), n, replace = TRUE)
    eta <- matrix(rnorm(K * n, 0, 0.5), K)
    new_h <- eta[k + 1, ] + rnorm(n, 0, 0.3)
    spec <- list(sigma_hat = 1.7)
    got <- loglik_delta(y, w, eta, new_h, family, spec, k)
    expect_named(got, c("delta", "two_pass"))
    label <- paste(family, k)
    expect_equal(got$delta, got$two_pass, tolerance = 1e-10, info = label)
    e2 <- eta; e2[k + 1, ] <- new_h
    dens <- function(e) r_logdens[[family]](y, w, lapply(seq_len(K), function(q) e[q, ]), 1.7)
    expect_equal(got$delta, sum(dens(e2) - dens(eta)), tolerance = 1e-10, info = label)
    same <- loglik_delta(y, w, eta, eta[k + 1, ], family, spec, k)
    expect_identical(same, list(delta = 0, two_pass = 0), info = label)
  }
  # aux replaces sigma before the difference is taken
  y <- rnorm(n); eta <- matrix(0, 1, n); new_h <- rep(0.5, n)
  got <- loglik_delta(y, rep(1, n), eta, new_h, "gaussian", list(sigma_hat = 1), 0, aux = 2)
  expect_equal(got$delta, sum(dnorm(y, 0.5, 2, log = TRUE) - dnorm(y, 0, 2, log = TRUE)))
})

test_that("loglik_delta checks shapes and the predictor index", {
  y <- rnorm(4); w <- rep(1, 4)
  spec <- list(sigma_hat = 1)
  eta <- matrix(0, 1, 4)
  expect_error(loglik_delta(y, w, matrix(0, 2, 4), rep(0, 4), "gaussian", spec, 0),
               "`eta` must be 1 by 4.", fixed = TRUE)
  expect_error(loglik_delta(y, w, eta, rep(0, 3), "gaussian", spec, 0),
               "`new_h` must have one value per observation.", fixed = TRUE)
  expect_error(loglik_delta(y, w, eta, rep(0, 4), "gaussian", spec, 1),
               "Mat::row(): index out of bounds", fixed = TRUE)
})
