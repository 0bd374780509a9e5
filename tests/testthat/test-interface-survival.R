# Survival families through the modelling interface: Surv() responses, the
# survival prediction types, log-likelihoods on the time scale, curves, and
# the errors for responses they cannot take.

surv_data <- function(n = 80, seed = 4) {
  withr::with_seed(seed, {
    d <- data.frame(x1 = runif(n), x2 = rnorm(n))
    t <- exp(1 + sin(2 * pi * d$x1) + 0.5 * rlogis(n))
    cens <- exp(runif(n, 0.5, 3))
    d$time <- pmin(t, cens)
    d$status <- as.numeric(t <= cens)
    d
  })
}

draws <- function(fit, ...) fitted(fit, ..., summary = FALSE)

surv_families <- list(aft_lognormal = aft("lognormal"), aft_loglogistic = aft("loglogistic"),
                      aft_extreme = aft("extreme"), ph = proportional_hazards(),
                      dpm_aft = dpm_aft())

test_that("responses a survival family cannot take stop with a message, and no row is dropped", {
  d <- surv_data(12)
  d$zero <- replace(d$time, 2, 0)
  d$neg <- replace(d$time, 3, -1)
  d$na_time <- replace(d$time, 4, NA)
  d$na_status <- replace(d$status, 5, NA)
  d$bad_status <- replace(d$status, 6, 3)
  d$none <- 0
  d$t0 <- d$time / 2
  quick <- function(f, fam) sylvanix(f, d, family = fam, chains = 1, warmup = 1, draws = 1)
  cases <- list(
    list(time ~ x1, "needs a survival response.*Surv\\(time, status\\)"),
    list(Surv(zero, status) ~ x1, "must be positive and finite; see row\\(s\\) 2"),
    list(Surv(neg, status) ~ x1, "must be positive and finite; see row\\(s\\) 3"),
    list(Surv(na_time, status) ~ x1, "times are missing in row\\(s\\) 4"),
    list(Surv(time, na_status) ~ x1, "missing or invalid in row\\(s\\) 5.*0/1"),
    list(Surv(time, bad_status) ~ x1, "missing or invalid in row\\(s\\) 6"),
    list(Surv(time, none) ~ x1, "Every time is censored"),
    list(Surv(time, status, type = "left") ~ x1, "right-censored.*left censoring"),
    list(Surv(t0, time, type = "interval2") ~ x1, "right-censored.*interval censoring"),
    list(Surv(t0, time, status) ~ x1, "right-censored.*counting censoring")
  )
  for (fam in surv_families) {
    for (case in cases) {
      # survival's own warning about an invalid status comes first
      expect_error(suppressWarnings(quick(case[[1]], fam)), case[[2]],
                   info = paste(fam$family, deparse1(case[[1]])))
    }
  }
  constructors <- list(
    list(quote(aft("gamma")), "should be one of"),
    list(quote(aft(sigma_scale = -1)), "`sigma_scale` must be positive"),
    list(quote(proportional_hazards(edges = c(1, 5))), "starting at 0"),
    list(quote(proportional_hazards(edges = c(0, 5, 2))), "`edges` must be increasing"),
    list(quote(proportional_hazards(hazard_shape = 0)), "`hazard_shape` must be positive")
  )
  for (case in constructors) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})

test_that("survival predictions agree with each other draw by draw", {
  # S(median) = 1/2, the hazard is -d log S / dt, the mean is the integral
  # of S, "lp" is the predictor, and simulated times fall below the median
  # half of the time.
  d <- surv_data()
  nd <- d[1:4, ]
  for (nm in names(surv_families)) {
    fit <- quick_fit(Surv(time, status) ~ x1 + x2, d, surv_families[[nm]])
    med <- predict(fit, nd, type = "median", summary = FALSE)
    s_med <- vapply(1:4, function(i) {
      diag(draws(fit, nd[i, ], type = "survival", times = med[1:5, i])[1:5, 1, ])
    }, numeric(5))
    expect_equal(s_med, matrix(0.5, 5, 4), tolerance = 1e-8, label = nm)

    s <- draws(fit, nd, type = "survival", times = c(3, 3.001, 10))
    expect_equal(dim(s), c(50, 4, 3))
    expect_true(all(s[, , 1] > s[, , 3] & s[, , 3] > 0 & s[, , 1] < 1), label = nm)
    expect_equal(max(abs(draws(fit, nd, type = "survival", times = 0) - 1)), 0, tolerance = 1e-12,
                 label = nm)
    expect_error(draws(fit, nd, type = "hazard", times = 0), "positive", label = nm)
    h <- draws(fit, nd, type = "hazard", times = 3.0005)
    expect_equal(h, (log(s[, , 1]) - log(s[, , 2])) / 0.001, tolerance = 1e-4, label = nm)

    # the mean of the first draw from its survival curve (the mixture's
    # mean time leaves out the new-cluster term, whose mean time is
    # infinite)
    if (nm != "dpm_aft") {
      mu <- draws(fit, nd[1, ], ndraws = 1)[1, 1]
      curve <- function(t) {
        as.vector(draws(fit, nd[1, ], type = "survival", times = t, ndraws = 1))
      }
      expect_equal(mu, stats::integrate(curve, 0, Inf, rel.tol = 1e-8)$value,
                   tolerance = 1e-5, label = nm)
    }

    expect_identical(draws(fit, type = "lp"), posterior_linpred(fit))
    sims <- posterior_predict(fit)
    below <- mean(sims < draws(fit, type = "median"))
    expect_lt(abs(below - 0.5), 4 * sqrt(0.25 / length(sims)), label = nm)

    # predict() hands the family's own types to fitted(), summaries included
    sm <- predict(fit, nd, type = "survival", times = c(5, 10))
    expect_identical(dimnames(sm)[[3]], c("5", "10"))
    expect_equal(sm[, "Estimate", ], apply(draws(fit, nd, type = "survival", times = c(5, 10)),
                                           c(2, 3), mean), ignore_attr = TRUE)
  }
})

test_that("log_lik() is the censored log-likelihood of the times", {
  # Log-normal AFT: log density of an observed time, log survival
  # probability of a censored one, at the stored predictors and sigma; the
  # same from predictions at the training rows given as new data.
  d <- surv_data()
  fit <- quick_fit(Surv(time, status) ~ x1 + x2, d, aft("lognormal"))
  expect_true(fit$chains[[1]]$augmented)
  eta <- posterior_linpred(fit)
  sigma <- unlist(lapply(fit$chains, function(ch) ch$aux[, 1]))
  t <- matrix(d$time, nrow(eta), nrow(d), byrow = TRUE)
  ev <- matrix(d$status, nrow(eta), nrow(d), byrow = TRUE)
  expect_ll <- ifelse(ev > 0, stats::dlnorm(t, eta, sigma, log = TRUE),
                      stats::plnorm(t, eta, sigma, lower.tail = FALSE, log.p = TRUE))
  expect_equal(log_lik(fit), expect_ll, tolerance = 1e-10)
  expect_equal(log_lik(fit, newdata = d), expect_ll, tolerance = 1e-8)
  # the recorded log-likelihood of each draw is that of the log times
  total <- unlist(lapply(fit$chains, function(ch) ch$loglik[, 1]))
  expect_equal(rowSums(log_lik(fit)) + sum(d$status * log(d$time)), total, tolerance = 1e-8)

  # the hazards' and the mixture's recorded log-likelihoods are those of the
  # times and of the log times respectively
  jacobian <- c(ph = 0, dpm_aft = sum(d$status * log(d$time)))
  fams <- list(ph = proportional_hazards(edges = c(0, 2, 6)), dpm_aft = dpm_aft())
  for (nm in names(fams)) {
    fit <- quick_fit(Surv(time, status) ~ x1, d, fams[[nm]])
    total <- unlist(lapply(fit$chains, function(ch) ch$loglik[, 1]))
    expect_equal(rowSums(log_lik(fit)) + jacobian[[nm]], total, tolerance = 1e-8, label = nm)
  }
})

test_that("the summary says which variant ran and why not the augmented one", {
  d <- surv_data()
  header <- function(fit) summary(fit)$header[["Augmented"]]
  expect_identical(header(quick_fit(Surv(time, status) ~ x1, d, aft("loglogistic"))), "yes")
  expect_no_message(fit_ev <- quick_fit(Surv(time, status) ~ x1, d, aft("extreme")))
  expect_identical(header(fit_ev), "no")
  expect_identical(header(quick_fit(Surv(time, status) ~ x1, d, aft(), weights = rep(2, 80))),
                   "no (weights other than 1)")
  expect_identical(header(quick_fit(Surv(time, status) ~ x1, d, aft(),
                                    control = sylvanix_control(augment = FALSE))),
                   "no (turned off in sylvanix_control())")
})

test_that("survival curves summarise S(t | x) per row, or on average against Kaplan-Meier", {
  d <- surv_data()
  fit <- quick_fit(Surv(time, status) ~ x1, d, proportional_hazards())
  cur <- survival_curves(fit, newdata = d[c(2, 5), ], times = c(2, 4, 8))
  expect_s3_class(cur, "sylvanix_survival_curves")
  expect_identical(cur$row, rep(c("2", "5"), each = 3))
  s <- draws(fit, d[c(2, 5), ], type = "survival", times = c(2, 4, 8))
  expect_equal(cur$estimate, as.vector(t(apply(s, c(2, 3), mean))))
  avg <- survival_curves(fit, times = 4)
  expect_equal(avg$estimate, mean(draws(fit, type = "survival", times = 4)))
  expect_false(is.null(attr(avg, "km")))
  grDevices::png(tempfile(fileext = ".png"))
  withr::defer(grDevices::dev.off())
  expect_identical(plot(cur), cur)
  expect_s3_class(pp_check(fit, ndraws = 10), "sylvanix_survival_curves")
  expect_error(survival_curves(quick_fit(y_gauss ~ x1, interface_data(40), gaussian())),
               "need a fit of a survival family")
  expect_error(residuals(fit), "not defined for censored survival times")
})
