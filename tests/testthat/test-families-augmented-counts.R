# Count and ordinal families with latent data (Poisson-Gamma rates,
# structural zeros, Polya-Gamma weights, latent utilities and exponential
# times): the variant chosen, the observed-data likelihood they report, their
# auxiliary updates, and their latent draws at fixed predictors against the
# exact conditionals. Moment checks allow 4.5 Monte Carlo standard errors.

theta_spec <- list(update_theta = TRUE, theta_prior_rate = 0.1, theta_prior_shape = 1, theta = 2.5)
ordinal_spec <- function(update_cuts = TRUE) {
  list(update_cuts = update_cuts, cuts = c(-0.8, 0.4, 1.5), num_cat = 4L)
}

# Mean and variance of a density known up to a constant on (lo, hi).
numeric_moments <- function(dens, lo, hi) {
  m0 <- stats::integrate(dens, lo, hi)$value
  m1 <- stats::integrate(function(x) x * dens(x), lo, hi)$value / m0
  m2 <- stats::integrate(function(x) (x - m1)^2 * dens(x), lo, hi)$value / m0
  c(mean = m1, var = m2)
}

test_that("count and ordinal variants are built where their data condition holds", {
  h <- load_harness("augmented.cpp")
  y <- c(0, 3, 1, 0)
  ones <- rep(1, 4)
  cases <- list(
    list("negbin", "", theta_spec, ones, "NegBinAugmentedFamily", 3, "theta"),
    list("negbin", "", theta_spec, c(1, 2, 1, 1), "", NULL, NULL),
    list("zip", "", list(), ones, "ZeroInflatedAugmentedFamily", c(2, 1), character()),
    list("zinb", "", theta_spec, ones, "ZeroInflatedAugmentedFamily", c(3, 1), "theta"),
    list("zinb", "", theta_spec, c(1, 1, 0, 1), "", NULL, NULL),
    list("ordinal", "logit", ordinal_spec(), ones, "OrdinalLogitAugmentedFamily", 1,
         paste0("cut", 1:3)),
    list("ordinal", "probit", ordinal_spec(), ones, "OrdinalProbitAugmentedFamily", 1,
         paste0("cut", 1:3)),
    list("ordinal", "cloglog", ordinal_spec(), ones, "OrdinalCloglogAugmentedFamily", 3,
         paste0("cut", 1:3)),
    list("ordinal", "identity", ordinal_spec(), ones, "", NULL, NULL),
    list("ordinal", "logit", ordinal_spec(), c(1, 1, 1, 0.5), "", NULL, NULL)
  )
  for (cs in cases) {
    got <- h$augmented_choice(cs[[1]], cs[[2]], y, cs[[4]], cs[[3]], cs[[1]])
    label <- paste(cs[[1]], cs[[2]], paste(cs[[4]], collapse = ","))
    expect_identical(got$class, cs[[5]], label = label)
    if (nzchar(cs[[5]])) {
      expect_identical(got$forms, as.integer(cs[[6]]), label = label)
      expect_identical(got$aux_names, cs[[7]], label = label)
    }
  }
})

test_that("the likelihood and auxiliary updates are those of the direct families", {
  # Reported log-likelihoods equal the direct family's at the same
  # predictors, and one end-of-sweep update from the same random state draws
  # the same theta or cut-points: the latent data do not enter them.
  h <- load_harness("augmented.cpp")
  set.seed(41)
  n <- 30
  e0 <- stats::rnorm(n, 0.8, 0.5)
  e1 <- stats::rnorm(n, -0.5, 1)
  counts <- stats::rnbinom(n, size = 2, mu = exp(e0)) * stats::rbinom(n, 1, 0.7)
  ord <- findInterval(e0 + stats::rlogis(n), c(-0.5, 0.5, 1.5))
  cases <- list(
    list("negbin", "", counts, theta_spec, rbind(e0)),
    list("zip", "", counts, list(), rbind(e0, e1)),
    list("zinb", "", counts, theta_spec, rbind(e0, e1)),
    list("ordinal", "logit", ord, ordinal_spec(), rbind(e0)),
    list("ordinal", "probit", ord, ordinal_spec(), rbind(e0)),
    list("ordinal", "cloglog", ord, ordinal_spec(), rbind(e0))
  )
  for (cs in cases) {
    label <- paste(cs[[1]], cs[[2]])
    got <- h$reported_and_direct(cs[[1]], cs[[2]], cs[[3]], rep(1, n), cs[[4]], cs[[5]])
    expect_equal(got[1], got[2], tolerance = 1e-12, label = label)
    set.seed(42)
    aug <- h$aux_after_update(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], TRUE)
    set.seed(42)
    direct <- h$aux_after_update(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], FALSE)
    expect_identical(aug, direct, label = label)
  }
})

test_that("the count families' latent draws follow their exact conditionals", {
  h <- load_harness("augmented.cpp")
  D <- 4000
  set.seed(43)
  theta <- theta_spec$theta
  # Poisson-Gamma rates: Gamma(theta + y, rate theta e^-eta + 1)
  y <- c(0, 0, 2, 7, 1)
  eta <- c(-1, 1.5, 0.3, 2, 0)
  xi <- h$count_ordinal_latent("negbin", "", y, theta_spec, rbind(eta), 0L, D)$xi
  shape <- theta + y
  rate <- theta * exp(-eta) + 1
  for (i in seq_along(y)) {
    expect_lt(abs(mean(xi[i, ]) - shape[i] / rate[i]), 4.5 * sqrt(shape[i] / rate[i]^2 / D),
              label = paste("rate of count", y[i]))
  }
  # Structural zeros: a zero is structural with probability
  # pi / (pi + (1 - pi) P(count = 0)), a positive count never.
  eta2 <- rbind(eta, c(0.5, -1, 3, 0, 40))
  for (fam in c("zip", "zinb")) {
    spec <- if (fam == "zinb") theta_spec else list()
    p0 <- if (fam == "zinb") (theta / (exp(eta) + theta))^theta else exp(-exp(eta))
    pi <- stats::plogis(eta2[2, ])
    want <- ifelse(y == 0, pi / (pi + (1 - pi) * p0), 0)
    for (k in 0:1) {
      got <- h$count_ordinal_latent(fam, "", y, spec, eta2, k, D)
      s <- got$structural
      expect_true(all(s[y > 0, ] == 0))
      se <- sqrt(want * (1 - want) / D)
      expect_true(all(abs(rowMeans(s) - want) <= 4.5 * se), label = paste(fam, k, "structural"))
      if (k == 1) {
        expect_identical(got$kappa, s - 0.5)
        for (i in seq_along(y)) {
          m <- pg_moments(1, eta2[2, i])
          expect_lt(abs(mean(got$omega[i, ]) - m[["mean"]]), 4.5 * sqrt(m[["var"]] / D),
                    label = paste(fam, "weight", i))
        }
      } else if (fam == "zinb") {
        # rates drawn only for the count part's observations
        for (i in which(y > 0 | want < 0.9)) {
          x <- got$xi[i, s[i, ] == 0]
          expect_lt(abs(mean(x) - shape[i] / rate[i]),
                    4.5 * sqrt(shape[i] / rate[i]^2 / length(x)), label = paste("zinb rate", i))
        }
      }
    }
  }
})

test_that("the ordinal families' latent values are drawn within their category's interval", {
  # With the cut-points fixed, the latent value given the predictor is the
  # link's error distribution (around eta) cut to the observed category's
  # interval; the probit and complementary log-log draws are independent
  # across sweeps, the logit's come from a Gibbs scan over (utility,
  # weight), whose standard errors come from batch means.
  h <- load_harness("augmented.cpp")
  cuts <- ordinal_spec()$cuts
  y <- c(0, 1, 2, 3, 3)
  eta <- c(0.5, -2, 0.7, 0, 3)
  lower <- c(-Inf, cuts)[y + 1]
  upper <- c(cuts, Inf)[y + 1]
  D <- 4000
  set.seed(44)
  errors <- list(logit = stats::dlogis, probit = stats::dnorm,
                 cloglog = function(x) exp(x - exp(x)))
  for (link in names(errors)) {
    latent <- h$count_ordinal_latent("ordinal", link, y, ordinal_spec(FALSE), rbind(eta), -1L,
                                     D)$latent
    # the cloglog family keeps T = exp(latent value)
    z <- if (link == "cloglog") log(latent) else latent
    expect_true(all(z >= lower & z <= upper), label = link)
    for (i in seq_along(y)) {
      m <- numeric_moments(function(x) errors[[link]](x - eta[i]), lower[i], upper[i])
      se <- if (link == "logit") batch_se(z[i, ]) else sqrt(m[["var"]] / D)
      expect_lt(abs(mean(z[i, ]) - m[["mean"]]), 4.5 * se,
                label = sprintf("%s, category %d, eta = %g", link, y[i], eta[i]))
    }
  }
})
