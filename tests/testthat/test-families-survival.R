# Survival families in the core: accelerated failure time (three error laws,
# direct and with imputed censored times) and piecewise-constant
# proportional hazards, evaluated through the registered routines and
# sampled by the fit routine.

aft_spec <- function(event, sigma_hat = 1, update = TRUE) {
  list(update_sigma = update, sigma_hat = sigma_hat, event = as.numeric(event))
}

ph_spec <- function(event, edges, shape = 1, rate = 1, update = TRUE) {
  list(update_lambda = update, lambda_rate = rate, lambda_shape = shape,
       edges = as.numeric(edges), event = as.numeric(event))
}

# Time each of `t` spent at risk inside each interval [edges[k], edges[k+1]),
# the last one open: an n x J matrix.
time_at_risk <- function(t, edges) {
  upper <- c(edges[-1], Inf)
  vapply(seq_along(edges), function(k) pmax(0, pmin(t, upper[k]) - edges[k]), t)
}

# R's own censored log densities of log times y at location eta and scale s
# (event indicator ev: a vector, or one value for matrices eta and s).
censored <- function(ev, dens, surv) {
  if (length(ev) == 1L) (if (ev > 0) dens else surv) else ifelse(ev > 0, dens, surv)
}
aft_expect <- list(
  extreme = function(y, ev, eta, s) {
    censored(ev, stats::dweibull(exp(y), 1 / s, exp(eta), log = TRUE) + y,
             stats::pweibull(exp(y), 1 / s, exp(eta), lower.tail = FALSE, log.p = TRUE))
  },
  loglogistic = function(y, ev, eta, s) {
    censored(ev, stats::dlogis(y, eta, s, log = TRUE),
             stats::plogis(y, eta, s, lower.tail = FALSE, log.p = TRUE))
  },
  lognormal = function(y, ev, eta, s) {
    censored(ev, stats::dnorm(y, eta, s, log = TRUE),
             stats::pnorm(y, eta, s, lower.tail = FALSE, log.p = TRUE))
  }
)

aux_draws_of <- function(fit, name) fit$aux[, match(name, fit$aux_names)]

set.seed(314)
n_eval <- 30
surv_eta <- rnorm(n_eval, 0.3, 0.8)
surv_w <- runif(n_eval, 0.5, 2)
surv_ev <- rbinom(n_eval, 1, 0.6)
surv_y <- surv_eta + rnorm(n_eval, 0, 0.9)
ph_edges <- c(0, 0.5, 1.2, 2)
# two times exactly on an edge: they belong to the interval that edge opens
ph_t <- c(0.5, 1.2, rexp(n_eval - 2, 0.7))
ph_lambda <- c(0.4, 0.9, 0.6, 1.3)
surv_cases <- c(
  lapply(c(extreme = "weibull", loglogistic = "loglogistic", lognormal = "lognormal"),
         function(link) {
           list(family = "aft", link = link, spec = aft_spec(surv_ev, sigma_hat = 2),
                y = surv_y, w = surv_w, eta = surv_eta, aux = 0.7)
         }),
  list(ph = list(family = "ph", link = "", spec = ph_spec(surv_ev, ph_edges),
                 y = ph_t, w = surv_w, eta = surv_eta, aux = c(ph_lambda, 3)))
)

test_that("censored log densities match R's distributions", {
  for (nm in names(aft_expect)) {
    cs <- surv_cases[[nm]]
    expect_equal(fam_logdens(cs), surv_w * aft_expect[[nm]](surv_y, surv_ev, surv_eta, 0.7),
                 tolerance = 1e-10, label = nm)
  }
  cs <- surv_cases$ph
  H <- drop(time_at_risk(ph_t, ph_edges) %*% ph_lambda)
  k <- findInterval(ph_t, ph_edges)
  expect_equal(k[1:2], c(2, 3))
  expect_equal(fam_logdens(cs),
               surv_w * (surv_ev * (log(ph_lambda[k]) + surv_eta) - H * exp(surv_eta)),
               tolerance = 1e-10)
})

test_that("survival scores and informations match central differences", {
  for (nm in names(surv_cases)) {
    cs <- surv_cases[[nm]]
    an <- fam_derivs(cs, 0, numeric = FALSE)
    nu <- fam_derivs(cs, 0, numeric = TRUE)
    expect_equal(an$d1, nu$d1, tolerance = 1e-6, label = paste(nm, "score"))
    expect_equal(an$info, nu$info, tolerance = 1e-4, label = paste(nm, "information"))
    new_h <- cs$eta + rnorm(n_eval, 0, 0.3)
    d <- fam_loglik_delta(cs, 0, new_h)
    expect_equal(d$delta, d$two_pass, tolerance = 1e-9, label = nm)
  }
})

test_that("a log-normal time censored far above its location keeps a positive information", {
  # sigma^2 * info = h(e) (h(e) - e) = 1 - 1/e^2 + 6/e^4 + O(e^-6), h the
  # normal hazard; both sides of the switch to the asymptotic series agree.
  e <- c(5, 39.999, 40.001, 300, 1e6)
  cs <- list(family = "aft", link = "lognormal", spec = aft_spec(numeric(5)),
             y = e, w = rep(1, 5), eta = numeric(5), aux = 1)
  info <- fam_derivs(cs, 0, numeric = FALSE)$info[1, ]
  expect_true(all(is.finite(info) & info > 0 & info < 1))
  expect_equal(info[-1], 1 - 1 / e[-1]^2 + 6 / e[-1]^4, tolerance = 1e-7)
  h5 <- dnorm(5) / pnorm(-5)
  expect_equal(info[1], h5 * (h5 - 5), tolerance = 1e-10)
})

test_that("the piecewise hazards follow their conjugate posterior given the predictor", {
  # One interval, lambda ~ Gamma(a, b), flat prior on b: integrating b out
  # leaves p(lambda) proportional to 1 / lambda^2 whatever a, so given eta
  # lambda | data ~ Gamma(D - 1, E), E the exp(eta)-weighted time at risk.
  # A rate update with the wrong shape moves the mean to D / E or beyond.
  h <- load_harness("families_direct.cpp")
  set.seed(11)
  n <- 40
  t <- rexp(n, 1.5)
  ev <- rbinom(n, 1, 0.7)
  eta <- rnorm(n, 0, 0.3)
  D <- sum(ev)
  E <- sum(t * exp(eta))
  for (a in c(1, 3)) {
    out <- h$aux_chain("ph", "", t, rep(1, n), ph_spec(ev, 0, shape = a, rate = 1),
                       matrix(eta, 1), 6000)
    expect_equal(out$loglik_gap, 0, tolerance = 1e-9)
    lam <- out$draws[, "lambda1"]
    expect_mc_mean(lam, (D - 1) / E)
    expect_mc_mean(lam^2, (D - 1) * D / E^2)
  }
})

# Trees that never split: every observation shares the predictor M, the sum
# of T leaf values with M ~ N(0, T sigma_mu^2). The chain's means of M and
# sigma are compared with the exact posterior computed on a grid.
aft_grid_posterior <- function(y, ev, law, T, sigma_mu, sigma_hat) {
  m_grid <- seq(-2.5, 3, length.out = 400)
  s_grid <- seq(0.15, 3, length.out = 500)
  lp <- outer(m_grid, s_grid, function(m, s) {
    out <- dnorm(m, 0, sqrt(T) * sigma_mu, log = TRUE) + dcauchy(s, 0, sigma_hat, log = TRUE)
    for (i in seq_along(y)) out <- out + aft_expect[[law]](y[i], ev[i], m, s)
    out
  })
  p <- exp(lp - max(lp))
  p <- p / sum(p)
  mean_m <- sum(p * m_grid)
  list(mean_m = mean_m, var_m = sum(p * (m_grid - mean_m)^2),
       mean_s = sum(t(p) * s_grid))
}

grid_control <- function(T, sigma_mu, ...) {
  fit_control(num_trees = T, gamma = 0, num_burn = 300L, num_draws = 4000L,
              update_sigma_mu = FALSE, sigma_mu = sigma_mu, ...)
}

test_that("each AFT variant samples the exact posterior of location and scale", {
  # Extreme value goes through the closed-form exponential leaf target, the
  # direct logistic and normal laws through Laplace proposals with
  # Metropolis-Hastings, the augmented ones through imputed times (and
  # Polya-Gamma weights) with exact normal leaves.
  set.seed(909)
  n <- 40
  T <- 4L
  sigma_mu <- 0.5
  errors <- list(extreme = function(n) log(rexp(n)), loglogistic = rlogis, lognormal = rnorm)
  variants <- list(
    list(law = "extreme", augment = FALSE), list(law = "loglogistic", augment = FALSE),
    list(law = "lognormal", augment = FALSE), list(law = "loglogistic", augment = TRUE),
    list(law = "lognormal", augment = TRUE)
  )
  for (v in variants) {
    log_t <- 0.6 + 0.4 * errors[[v$law]](n)
    log_c <- runif(n, -0.5, 2.5)
    y <- pmin(log_t, log_c)
    ev <- as.numeric(log_t <= log_c)
    ctl <- grid_control(T, sigma_mu, augment = if (v$augment) "aft" else character())
    link <- if (v$law == "extreme") "weibull" else v$law
    fit <- call_fit(matrix(runif(n), n, 1), y, ctl, family = "aft", link = link,
                    spec = aft_spec(ev))
    label <- paste(v$law, if (v$augment) "augmented" else "direct")
    expect_identical(fit$augmented, v$augment, label = label)
    exact <- aft_grid_posterior(y, ev, v$law, T, sigma_mu, 1)
    m <- fit$eta[[1]][, 1]
    expect_mc_mean(m, exact$mean_m, info = label)
    expect_mc_mean((m - exact$mean_m)^2, exact$var_m, info = label)
    expect_mc_mean(aux_draws_of(fit, "sigma"), exact$mean_s, info = label)
  }
})

test_that("the proportional-hazards fit samples the exact posterior of the hazards", {
  # With a common predictor M the data identify theta_k = lambda_k exp(M),
  # which is what the centred draws store. Integrating b out,
  # p(M, theta) is proportional to N(M; 0, s^2) exp(M) times
  # prod_k theta_k^(D_k + a - 1) exp(-theta_k E_k) (sum theta)^-(J a + 1):
  # theta's posterior does not involve M, and is computed on a grid.
  set.seed(12)
  n <- 50
  t <- rexp(n, 0.8)
  cens <- rexp(n, 0.3)
  y <- pmin(t, cens)
  ev <- as.numeric(t <= cens)
  edges <- c(0, 1)
  a <- 2
  T <- 4L
  fit <- call_fit(matrix(runif(n), n, 1), y, grid_control(T, 0.5), family = "ph",
                  spec = ph_spec(ev, edges, shape = a, rate = 1))
  expect_equal(fit$eta[[1]], matrix(0, 4000, n), tolerance = 1e-10)
  expect_identical(fit$aux_names, c("lambda1", "lambda2", "lambda_rate"))

  D <- tapply(ev, factor(findInterval(y, edges), 1:2), sum)
  E <- colSums(time_at_risk(y, edges))
  g1 <- exp(seq(log(0.05), log(3), length.out = 400))
  g2 <- exp(seq(log(0.05), log(3), length.out = 400))
  lp <- outer(g1, g2, function(t1, t2) {
    # log-spaced grid: the cell size adds theta_1 theta_2
    (D[1] + a) * log(t1) - t1 * E[1] + (D[2] + a) * log(t2) - t2 * E[2] -
      (2 * a + 1) * log(t1 + t2)
  })
  p <- exp(lp - max(lp))
  p <- p / sum(p)
  expect_mc_mean(aux_draws_of(fit, "lambda1"), sum(p * g1))
  expect_mc_mean(aux_draws_of(fit, "lambda2"), sum(t(p) * g2))
})

test_that("a single tree splits with its exact posterior probability under each likelihood", {
  # One binary column: a root split separates x = 0 from x = 1 and nothing
  # below it can divide the data further. With the auxiliary parameters
  # fixed, the posterior split probability is gamma m0 m1 / (gamma m0 m1 +
  # (1 - gamma) m), m the marginal likelihood of a leaf's observations under
  # its N(0, sigma_mu^2) value, computed on a grid. Split moves evaluate the
  # closed-form exponential target (extreme value, rate -1/sigma; hazards,
  # rate 1) or Laplace fits (normal, logistic); the augmented variants see
  # the imputed times (and Polya-Gamma weights) instead, and must reach the
  # same split probability once those are integrated out.
  n <- 40
  x <- rep(0:1, each = n / 2)
  sigma_mu <- 0.5
  gamma <- 0.6
  cases <- list(
    extreme = list(link = "weibull", shift = 0.25, err = function(n) 0.5 * log(rexp(n))),
    lognormal = list(link = "lognormal", shift = 0, err = function(n) 0.5 * rnorm(n)),
    ph = list(link = "", shift = 0.1, err = NULL),
    loglogistic = list(link = "loglogistic", shift = 0.2, err = function(n) 0.5 * rlogis(n)),
    loglogistic_augmented = list(link = "loglogistic", shift = 0.3,
                                 err = function(n) 0.5 * rlogis(n), augment = "aft"),
    lognormal_augmented = list(link = "lognormal", shift = 0.15,
                               err = function(n) 0.5 * rnorm(n), augment = "aft")
  )
  mu <- seq(-3, 3, by = 0.002)
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    set.seed(match(nm, names(cases)) + 83)
    if (nm == "ph") {
      t <- rexp(n, exp(cs$shift * x))
      cens <- rexp(n, 0.4)
      y <- pmin(t, cens)
      ev <- as.numeric(t <= cens)
      spec <- ph_spec(ev, 0, shape = 1, rate = 1, update = FALSE)
      loglik <- function(i, m) ev[i] * m - y[i] * exp(m)  # lambda = 1
      offset <- 0
    } else {
      lt <- cs$shift * x + cs$err(n)
      lc <- runif(n, -0.5, 1)
      y <- pmin(lt, lc)
      ev <- as.numeric(lt <= lc)
      spec <- aft_spec(ev, sigma_hat = 0.5, update = FALSE)
      offset <- 0
      law <- if (cs$link == "weibull") "extreme" else cs$link
      loglik <- function(i, m) aft_expect[[law]](y[i], ev[i], m, 0.5)
    }
    log_marginal <- function(obs) {
      lp <- dnorm(mu, 0, sigma_mu, log = TRUE)
      for (i in obs) lp <- lp + loglik(i, mu + offset)
      top <- max(lp)
      top + log(sum(exp(lp - top)) * 0.002)
    }
    l_split <- log(gamma) + log_marginal(which(x == 0)) + log_marginal(which(x == 1))
    l_leaf <- log(1 - gamma) + log_marginal(seq_len(n))
    p_split <- 1 / (1 + exp(l_leaf - l_split))
    expect_gt(p_split, 0.2, label = nm)
    expect_lt(p_split, 0.8, label = nm)
    fit <- call_fit(matrix(x, n, 1), y,
                    fit_control(num_trees = 1L, gamma = gamma, num_burn = 500L,
                                num_draws = 8000L, update_sigma_mu = FALSE,
                                sigma_mu = sigma_mu, augment = cs$augment %||% character()),
                    family = if (nm == "ph") "ph" else "aft", link = cs$link, spec = spec,
                    offset = matrix(offset, 1, n))
    expect_identical(fit$augmented, !is.null(cs$augment), label = nm)
    expect_mc_mean(as.numeric(fit$counts[[1]][, 1] > 0), p_split, info = nm)
  }
})

# Recovery cases: log times (AFT) or times (hazards) from a known predictor,
# about a third censored. The scale is compared with its maximum-likelihood
# estimate given the true predictor, which takes out the sampling error of
# the data (a few hundred censored times still leave sigma 5% uncertain).
aft_fit_case <- function(law, augment = FALSE) {
  err <- list(extreme = function(n) log(rexp(n)), loglogistic = rlogis, lognormal = rnorm)[[law]]
  list(
    family = "aft", link = if (law == "extreme") "weibull" else law, K = 1,
    simulate = function(X) {
      eta <- 1 + wave(X) + 0.5 * slope(X)
      log_t <- eta + 0.5 * err(nrow(X))
      log_c <- stats::runif(nrow(X), 0.5, 3)
      ev <- as.numeric(log_t <= log_c)
      y <- pmin(log_t, log_c)
      nll <- function(s) -sum(aft_expect[[law]](y, ev, eta, s))
      list(eta = as.matrix(eta), y = y, spec = aft_spec(ev, sigma_hat = 1),
           truth = c(sigma = stats::optimize(nll, c(0.05, 5))$minimum))
    },
    offset = function(y) mean(y),
    control = if (augment) list(augment = "aft")
  )
}

ph_fit_case <- list(
  family = "ph", link = "", K = 1,
  simulate = function(X) {
    eta <- wave(X) + 0.5 * slope(X)
    t <- stats::rexp(nrow(X), 0.5 * exp(eta))
    cens <- stats::rexp(nrow(X), 0.25)
    ev <- as.numeric(t <= cens)
    list(eta = as.matrix(eta), y = pmin(t, cens),
         spec = ph_spec(ev, c(0, 0.5, 1.5), shape = 1, rate = 1))
  },
  # the draws are centred: the hazards carry exp(mean eta)
  truth = function(eta) c(lambda1 = 0.5, lambda2 = 0.5, lambda3 = 0.5) * exp(mean(eta)),
  offset = function(y) 0
)

test_that("survival fits recover the predictor, the scale and the hazards", {
  cases <- list(
    extreme = aft_fit_case("extreme"), loglogistic = aft_fit_case("loglogistic"),
    lognormal = aft_fit_case("lognormal"),
    loglogistic_augmented = aft_fit_case("loglogistic", TRUE),
    lognormal_augmented = aft_fit_case("lognormal", TRUE),
    ph = ph_fit_case
  )
  results <- lapply(cases, function(cs) {
    set.seed(2718)
    run_family_fit(cs)
  })
  expect_recovery(results, cases)
})

test_that("stored survival draws give back the stored predictors and the recorded log-likelihood", {
  # The augmented fits record the observed-data censored likelihood, which
  # is the direct family's; the hazards fit centres its stored predictor and
  # rescales the stored hazards to match.
  set.seed(5)
  n <- 80
  X <- matrix(runif(n * 2), n, 2)
  eta <- wave(X)
  lt <- eta + 0.6 * rnorm(n)
  lc <- runif(n, -0.5, 2)
  t <- rexp(n, exp(eta))
  cens <- rexp(n, 0.5)
  cases <- list(
    list(family = "aft", link = "weibull", y = pmin(lt, lc), spec = aft_spec(lt <= lc)),
    list(family = "aft", link = "lognormal", y = pmin(lt, lc), spec = aft_spec(lt <= lc),
         augment = "aft"),
    list(family = "aft", link = "loglogistic", y = pmin(lt, lc), spec = aft_spec(lt <= lc),
         augment = "aft"),
    list(family = "ph", link = "", y = pmin(t, cens), spec = ph_spec(t <= cens, c(0, 0.7)))
  )
  offset <- matrix(seq(-0.3, 0.3, length.out = n), 1, n)
  for (cs in cases) {
    label <- paste(cs$family, cs$link)
    ctl <- fit_control(num_trees = 10L, num_burn = 20L, num_draws = 15L,
                       augment = cs$augment %||% character())
    fit <- call_fit(X, cs$y, ctl, family = cs$family, link = cs$link, spec = cs$spec,
                    offset = offset)
    expect_identical(fit$augmented, !is.null(cs$augment), label = label)
    pred <- predict_fit(fit, X, soft = FALSE)[[1]]
    expect_equal(pred + offset[rep(1, nrow(pred)), ], fit$eta[[1]], tolerance = 1e-10,
                 label = label)
    ll <- .Call("_sylvanix_sylvanix_logdens", as.numeric(cs$y), rep(1, n), fit$eta, cs$family,
                cs$link, cs$spec, fit$aux, PACKAGE = "sylvanix")
    expect_equal(rowSums(ll), fit$loglik[, 1], tolerance = 1e-9, label = label)
    if (cs$family == "ph") {
      expect_equal(rowMeans(fit$eta[[1]]), rep(0, nrow(pred)), tolerance = 1e-10)
    }
  }
})

test_that("augmented and direct AFT fits agree on the same data", {
  # Same model, two samplers: posterior means of sigma, of the average
  # predictor and of its contrast between halves of x1 must agree within
  # 4.5 combined batch-means standard errors.
  set.seed(41)
  n <- 150
  X <- matrix(runif(n * 2), n, 2)
  eta <- 1 + wave(X)
  lc <- runif(n, 0.3, 3)
  ctl <- function(augment) {
    fit_control(num_trees = 20L, num_burn = 300L, num_draws = 2000L, augment = augment)
  }
  summaries <- function(fit) {
    e <- fit$eta[[1]]
    cbind(sigma = fit$aux[, 1], level = rowMeans(e),
          contrast = rowMeans(e[, X[, 1] < 0.5]) - rowMeans(e[, X[, 1] >= 0.5]))
  }
  for (law in c("lognormal", "loglogistic")) {
    lt <- eta + 0.5 * (if (law == "lognormal") rnorm(n) else rlogis(n))
    y <- pmin(lt, lc)
    spec <- aft_spec(lt <= lc)
    off <- matrix(mean(y), 1, n)
    a <- summaries(call_fit(X, y, ctl("aft"), family = "aft", link = law, spec = spec,
                            offset = off))
    d <- summaries(call_fit(X, y, ctl(character()), family = "aft", link = law, spec = spec,
                            offset = off))
    for (s in colnames(a)) {
      se <- sqrt(batch_se(a[, s])^2 + batch_se(d[, s])^2)
      expect_lt(abs(mean(a[, s]) - mean(d[, s])), 4.5 * se, label = paste(law, s))
    }
  }
})
