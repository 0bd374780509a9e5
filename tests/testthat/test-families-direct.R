# Direct response families evaluated through the registered evaluation
# routines, the way the package evaluates stored draws.

cloglog_cdf <- function(x) -expm1(-exp(x))
softmax_log <- function(eta_row) eta_row - log(sum(exp(eta_row)))

# One fixture per family and link. `aux` differs from the starting values in
# `spec`, so every density also exercises set_aux; `expect` is R's own log
# density (weighted as the routine returns it) where R has one; `observed`
# marks families whose information is the observed one.
set.seed(20240611)
n <- 30
e1 <- rnorm(n, 0.4, 0.7)
e2 <- rnorm(n, -0.5, 1)
wts <- runif(n, 0.5, 2)
trials <- sample(0:9, n, replace = TRUE)
mu_beta <- plogis(e1)
nb_spec <- list(update_theta = FALSE, theta_prior_rate = 1, theta_prior_shape = 1, theta = 2)
ord_cuts <- c(-1, 0.3, 1.6)
ob_cuts <- c(-1.2, 1.1)
ob_y <- ifelse(runif(n) < 0.2, 0, ifelse(runif(n) < 0.2, 1, rbeta(n, 2, 3)))
binom_case <- function(link, cdf) {
  k <- rbinom(n, trials, cdf(e1))
  list(family = "binomial", link = link, spec = list(), y = ifelse(trials > 0, k / trials, 0),
       w = trials, eta = e1, observed = link == "logit",
       expect = function(y, eta, w) dbinom(round(y * w), w, cdf(eta), log = TRUE))
}
ordinal_case <- function(link, cdf) {
  list(family = "ordinal", link = link, spec = list(update_cuts = FALSE, cuts = c(-1, 0.5, 2), num_cat = 4),
       y = sample(0:3, n, replace = TRUE), w = wts, eta = e1, aux = ord_cuts, observed = TRUE,
       expect = function(y, eta, w) {
         up <- c(ord_cuts, Inf)[y + 1] - eta
         lo <- c(-Inf, ord_cuts)[y + 1] - eta
         w * log(cdf(up) - cdf(lo))
       })
}
cases <- list(
  poisson = list(family = "poisson", link = "", spec = list(), y = rpois(n, exp(e1)), w = wts,
                 eta = e1, observed = TRUE,
                 expect = function(y, eta, w) w * dpois(y, exp(eta), log = TRUE)),
  negbin = list(family = "negbin", link = "", spec = nb_spec, y = rnbinom(n, size = 3.5, mu = exp(e1)),
                w = wts, eta = e1, aux = 3.5, observed = FALSE,
                expect = function(y, eta, w) w * dnbinom(y, size = 3.5, mu = exp(eta), log = TRUE)),
  zip = list(family = "zip", link = "", spec = list(), y = rpois(n, exp(e1)) * rbinom(n, 1, 0.7),
             w = wts, eta = cbind(e1, e2), observed = FALSE,
             expect = function(y, eta, w) {
               p <- plogis(eta[, 2])
               w * log(p * (y == 0) + (1 - p) * dpois(y, exp(eta[, 1])))
             }),
  zinb = list(family = "zinb", link = "", spec = nb_spec, y = rnbinom(n, size = 3.5, mu = exp(e1)) * rbinom(n, 1, 0.7),
              w = wts, eta = cbind(e1, e2), aux = 3.5, observed = FALSE,
              expect = function(y, eta, w) {
                p <- plogis(eta[, 2])
                w * log(p * (y == 0) + (1 - p) * dnbinom(y, size = 3.5, mu = exp(eta[, 1])))
              }),
  tweedie = list(family = "tweedie", link = "",
                 spec = list(update_power = FALSE, update_phi = FALSE, phi_prior_rate = 1,
                             phi_prior_shape = 1, power = 1.5, phi = 1),
                 y = ifelse(runif(n) < 0.3, 0, rgamma(n, 2, 1)), w = wts, eta = e1,
                 aux = c(0.8, 1.4), observed = TRUE),
  binomial_logit = binom_case("logit", plogis),
  binomial_probit = binom_case("probit", pnorm),
  binomial_cloglog = binom_case("cloglog", cloglog_cdf),
  multinomial_baseline = list(family = "multinomial", link = "", spec = list(symmetric = FALSE, num_cat = 3),
                              y = sample(0:2, n, replace = TRUE), w = wts, eta = cbind(e1, e2),
                              observed = TRUE,
                              expect = function(y, eta, w) {
                                w * sapply(seq_along(y), function(i) softmax_log(c(0, eta[i, ]))[y[i] + 1])
                              }),
  multinomial_symmetric = list(family = "multinomial", link = "", spec = list(symmetric = TRUE, num_cat = 3),
                               y = sample(0:2, n, replace = TRUE), w = wts,
                               eta = cbind(e1, e2, rnorm(n)), observed = TRUE,
                               expect = function(y, eta, w) {
                                 w * sapply(seq_along(y), function(i) softmax_log(eta[i, ])[y[i] + 1])
                               }),
  Gamma = list(family = "Gamma", link = "",
               spec = list(update_shape = FALSE, shape_prior_rate = 1, shape_prior_shape = 1, shape = 1),
               y = rgamma(n, 2.5, 2.5 / exp(e1)), w = wts, eta = e1, aux = 2.5, observed = TRUE,
               expect = function(y, eta, w) w * dgamma(y, shape = 2.5, rate = 2.5 / exp(eta), log = TRUE)),
  beta = list(family = "beta", link = "",
              spec = list(update_phi = FALSE, phi_prior_rate = 1, phi_prior_shape = 1, phi = 2),
              y = rbeta(n, mu_beta * 6, (1 - mu_beta) * 6), w = wts, eta = e1, aux = 6, observed = FALSE,
              expect = function(y, eta, w) w * dbeta(y, plogis(eta) * 6, plogis(-eta) * 6, log = TRUE)),
  ordbeta = list(family = "ordbeta", link = "",
                 spec = list(update_phi = FALSE, phi_prior_rate = 1, phi_prior_shape = 1, phi = 2,
                             cut2 = 1, cut1 = -1),
                 y = ob_y, w = wts, eta = e1, aux = c(ob_cuts, 5), observed = FALSE,
                 expect = function(y, eta, w) {
                   p0 <- 1 - plogis(eta - ob_cuts[1])
                   p1 <- plogis(eta - ob_cuts[2])
                   mid <- log(1 - p0 - p1) + dbeta(y, plogis(eta) * 5, plogis(-eta) * 5, log = TRUE)
                   w * ifelse(y == 0, log(p0), ifelse(y == 1, log(p1), mid))
                 }),
  ordinal_logit = ordinal_case("logit", plogis),
  ordinal_probit = ordinal_case("probit", pnorm),
  ordinal_cloglog = ordinal_case("cloglog", cloglog_cdf)
)

test_that("log densities, with their predictor-free and normalising terms, match R's", {
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    if (is.null(cs$expect)) next
    expect_equal(fam_logdens(cs), as.numeric(cs$expect(cs$y, as.matrix(cs$eta), cs$w)),
                 tolerance = 1e-10, label = nm)
  }
})

test_that("analytic scores match central differences for every family", {
  # Central differences with step 1e-4 are accurate to about 1e-8 relative
  # for the score and 1e-6 for the second difference at these scales.
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    for (k in seq_len(NCOL(cs$eta)) - 1) {
      an <- fam_derivs(cs, k, numeric = FALSE)
      nu <- fam_derivs(cs, k, numeric = TRUE)
      keep <- cs$w > 0
      expect_equal(an$d1[keep], nu$d1[keep], tolerance = 1e-6, label = paste(nm, k, "score"))
      if (cs$observed) {
        expect_equal(an$info[keep], nu$info[keep], tolerance = 1e-4,
                     label = paste(nm, k, "information"))
      }
    }
  }
})

test_that("loglik_delta agrees with two total log-likelihoods for every family", {
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    k <- NCOL(cs$eta) - 1
    new_h <- as.matrix(cs$eta)[, k + 1] + rnorm(n, 0, 0.3)
    d <- fam_loglik_delta(cs, k, new_h)
    expect_true(is.finite(d$delta), label = nm)
    expect_equal(d$delta, d$two_pass, tolerance = 1e-9, label = nm)
  }
})

test_that("expected informations are the mean observed information", {
  # Observed information by central differences at M simulated responses per
  # predictor value; the Monte Carlo error of the mean is sd / sqrt(M), and
  # five such errors (plus the differencing error) bound the discrepancy.
  set.seed(7)
  M <- 4000
  eta <- c(-1.3, 0.2, 1.7)
  sims <- list(
    negbin = list(family = "negbin", spec = nb_spec, link = "",
                  draw = function(e) rnbinom(M, size = 2, mu = exp(e))),
    probit = list(family = "binomial", spec = list(), link = "probit",
                  draw = function(e) rbinom(M, 1, pnorm(e))),
    cloglog = list(family = "binomial", spec = list(), link = "cloglog",
                   draw = function(e) rbinom(M, 1, cloglog_cdf(e))),
    beta = list(family = "beta", spec = list(update_phi = FALSE, phi_prior_rate = 1,
                                             phi_prior_shape = 1, phi = 4), link = "",
                draw = function(e) rbeta(M, plogis(e) * 4, plogis(-e) * 4))
  )
  for (nm in names(sims)) {
    s <- sims[[nm]]
    for (e in eta) {
      cs <- list(family = s$family, link = s$link, spec = s$spec, y = s$draw(e),
                 w = rep(1, M), eta = rep(e, M))
      observed <- fam_derivs(cs, 0, numeric = TRUE)$info[1, ]
      expected <- fam_derivs(cs, 0, numeric = FALSE)$info[1, 1]
      expect_lt(abs(mean(observed) - expected), 5 * sd(observed) / sqrt(M) + 1e-6)
    }
  }
})

test_that("ordinal probabilities sum to one over the categories for every link", {
  eta <- c(-40, -3, 0, 2.5, 40)
  for (link in c("logit", "probit", "cloglog")) {
    cs <- list(family = "ordinal", link = link, aux = NULL,
               spec = list(update_cuts = FALSE, cuts = c(-2, -0.5, 0.1, 3), num_cat = 5))
    for (e in eta) {
      p <- exp(fam_logdens(cs, y = 0:4, eta = rep(e, 5), w = rep(1, 5)))
      expect_equal(sum(p), 1, tolerance = 1e-12, label = paste(link, e))
    }
  }
})

test_that("ordered beta: the point masses and the continuous part integrate to one", {
  for (eta in c(-2, 0.3, 3)) {
    cs <- list(family = "ordbeta", link = "", aux = NULL,
               spec = list(update_phi = FALSE, phi_prior_rate = 1, phi_prior_shape = 1,
                           phi = 3, cut2 = 0.8, cut1 = -0.6))
    dens <- function(y) exp(fam_logdens(cs, y = y, eta = rep(eta, length(y)), w = rep(1, length(y))))
    mass <- sum(dens(c(0, 1)))
    cont <- integrate(dens, 0, 1, rel.tol = 1e-10)$value
    expect_equal(mass + cont, 1, tolerance = 1e-7, label = eta)
  }
})

test_that("Tweedie: the series matches a direct sum and the density is proper", {
  # Direct evaluation: log sum_j W_j over j = 1..5000, far beyond any mass.
  direct <- function(y, mu, phi, p) {
    a <- (2 - p) / (p - 1)
    j <- 1:5000
    lw <- j * (a * log(y) - (a + 1) * log(phi) - log(2 - p) - a * log(p - 1)) -
      lgamma(j + 1) - lgamma(j * a)
    m <- max(lw)
    m + log(sum(exp(lw - m))) - log(y) +
      (y * mu^(1 - p) / (1 - p) - mu^(2 - p) / (2 - p)) / phi
  }
  settings <- rbind(c(mu = 2, phi = 1, p = 1.5), c(0.5, 0.3, 1.2), c(5, 2, 1.7),
                    c(50, 0.1, 1.5))  # the last peaks beyond the first 64 cached terms
  for (r in seq_len(nrow(settings))) {
    s <- settings[r, ]
    cs <- list(family = "tweedie", link = "", aux = NULL,
               spec = list(update_power = FALSE, update_phi = FALSE, phi_prior_rate = 1,
                           phi_prior_shape = 1, power = s[["p"]], phi = s[["phi"]]))
    dens <- function(y) exp(fam_logdens(cs, y = y, eta = rep(log(s[["mu"]]), length(y)),
                                        w = rep(1, length(y))))
    y <- s[["mu"]] * c(0.05, 0.5, 1, 2.5)
    expect_equal(log(dens(y)), sapply(y, direct, mu = s[["mu"]], phi = s[["phi"]], p = s[["p"]]),
                 tolerance = 1e-10, label = paste("series", r))
    p0 <- dens(0)
    expect_equal(p0, exp(-s[["mu"]]^(2 - s[["p"]]) / ((2 - s[["p"]]) * s[["phi"]])))
    upper <- s[["mu"]] + 60 * sqrt(s[["phi"]] * s[["mu"]]^s[["p"]])
    cont <- integrate(dens, 0, upper, rel.tol = 1e-9, subdivisions = 1000)$value
    expect_equal(p0 + cont, 1, tolerance = 1e-6, label = paste("total", r))
  }
})

test_that("zero-inflated densities sum to one over the counts", {
  for (fam in c("zip", "zinb")) {
    for (eta in list(c(1.5, -1), c(-0.5, 2), c(2.5, -30))) {
      cs <- list(family = fam, link = "", aux = NULL,
                 spec = list(update_theta = FALSE, theta_prior_rate = 1,
                             theta_prior_shape = 1, theta = 1.5))
      y <- 0:400
      e <- cbind(rep(eta[1], length(y)), rep(eta[2], length(y)))
      expect_equal(sum(exp(fam_logdens(cs, y = y, eta = e, w = rep(1, length(y))))), 1,
                   tolerance = 1e-10, label = paste(fam, eta[2]))
    }
  }
})

test_that("extreme predictors keep densities and derivatives finite and right", {
  one <- function(family, link, y, eta, spec = list()) {
    cs <- list(family = family, link = link, spec = spec, aux = NULL, y = y, w = 1, eta = eta)
    d <- fam_derivs(cs, 0, numeric = FALSE)
    c(logdens = fam_logdens(cs), score = d$d1[1, 1], info = d$info[1, 1])
  }
  ob_spec <- list(update_phi = FALSE, phi_prior_rate = 1, phi_prior_shape = 1,
                  phi = 3, cut2 = 1.5, cut1 = -0.5)
  # columns: log density, score, information (NA: only required finite)
  rows <- list(
    list("binomial", "probit", 1, 8, c(pnorm(8, log.p = TRUE), dnorm(8) / pnorm(8), NA)),
    list("binomial", "probit", 1, -8, c(pnorm(-8, log.p = TRUE), dnorm(-8) / pnorm(-8), NA)),
    list("binomial", "probit", 0.3, -9,  # one trial: log choose is lgamma(2) - lgamma(1.3) - lgamma(1.7)
         c(0.3 * pnorm(-9, log.p = TRUE) + 0.7 * pnorm(9, log.p = TRUE) - lgamma(1.3) - lgamma(1.7), NA, NA)),
    list("binomial", "cloglog", 0, 3, c(-exp(3), -exp(3), NA)),
    list("binomial", "cloglog", 1, -30, c(log(-expm1(-exp(-30))), 1, NA)),
    list("binomial", "cloglog", 1, 4, c(log(-expm1(-exp(4))), NA, NA)),
    list("ordbeta", "", 0, -0.5, c(-log(2), -0.5, 0.25), ob_spec),
    list("ordbeta", "", 1, 1.5, c(-log(2), 0.5, 0.25), ob_spec)
  )
  for (r in rows) {
    got <- one(r[[1]], r[[2]], r[[3]], r[[4]], if (length(r) > 5) r[[6]] else list())
    lab <- paste(r[[1]], r[[2]], r[[3]], r[[4]])
    expect_true(all(is.finite(got)), label = lab)
    want <- r[[5]]
    expect_equal(got[!is.na(want)], setNames(want, names(got))[!is.na(want)],
                 tolerance = 1e-8, label = lab)
  }
})

test_that("beta scores: tables inside (-8, 8), direct values outside, both right", {
  # Linear interpolation over steps h = 1/128 errs by at most h^2/8 |g''|;
  # near the table edge psi(b) ~ -1/b and psi'(b) ~ 1/b^2 with b ~ e^-|eta|,
  # so the relative error is at most 4 h^2 / 8 = 3e-5. An index off by one
  # errs by about h = 0.8%.
  phi <- 3
  y <- 0.35
  eta <- c(-30, -10, -8, -7.99, -2.3, 0, 4.01, 7.99, 8, 10, 30)
  cs <- list(family = "beta", link = "", aux = NULL,
             spec = list(update_phi = FALSE, phi_prior_rate = 1, phi_prior_shape = 1, phi = phi),
             y = rep(y, length(eta)), w = rep(1, length(eta)), eta = eta)
  a <- plogis(eta) * phi
  b <- plogis(-eta) * phi
  d <- phi * dlogis(eta)
  got <- fam_derivs(cs, 0, numeric = FALSE)
  rel_err <- function(x, want) max(abs(x / want - 1))
  expect_lt(rel_err(got$d1[1, ], (qlogis(y) - digamma(a) + digamma(b)) * d), 1e-4)
  expect_lt(rel_err(got$info[1, ], d^2 * (trigamma(a) + trigamma(b))), 1e-4)
  expect_equal(fam_logdens(cs), dbeta(y, a, b, log = TRUE), tolerance = 1e-10)
})

test_that("multinomial codes outside the categories are rejected when built", {
  cs <- list(family = "multinomial", link = "", aux = NULL,
             spec = list(symmetric = FALSE, num_cat = 3))
  e <- cbind(c(0, 0, 0), c(0, 0, 0))
  expect_error(fam_logdens(cs, y = c(0, 3, 1), eta = e, w = c(1, 1, 1)),
               "category code 3;", fixed = TRUE)
  expect_error(fam_logdens(cs, y = c(0, -1, 1), eta = e, w = c(1, 1, 1)),
               "category code -1;", fixed = TRUE)
  expect_error(fam_logdens(cs, y = c(0, NaN, 1), eta = e, w = c(1, 1, 1)),
               "category code")
  # codes are truncated: 2.7 is category 2
  expect_equal(fam_logdens(cs, y = 2.7, eta = cbind(0.4, -1), w = 1),
               softmax_log(c(0, 0.4, -1))[3])
})
