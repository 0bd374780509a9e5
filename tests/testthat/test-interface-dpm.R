# Mixture error families through the modelling interface: their priors, the
# stored mixture read back by every prediction, and a saved fit.

dpm_data <- function(n = 80, seed = 9) {
  withr::with_seed(seed, {
    d <- data.frame(x1 = runif(n))
    d$y <- sin(2 * pi * d$x1) + ifelse(runif(n) < 0.7, rnorm(n, -0.4, 0.2), rnorm(n, 1, 0.3))
    d
  })
}

test_that("bad mixture priors and responses stop with a message", {
  d <- dpm_data(10)
  d$time <- exp(d$y)
  d$status <- 1
  cases <- list(
    list(quote(dpm(nu = 0)), "`nu` must be positive"),
    list(quote(dpm(lambda = -1)), "`lambda` must be positive"),
    list(quote(dpm_aft(kappa0 = c(1, 2))), "`kappa0` must be one positive number"),
    list(quote(dpm(alpha = 0)), "`alpha` must be positive"),
    list(quote(dpm(mu0 = NA)), "`mu0` must be one finite number"),
    list(quote(dpm(alpha_grid = numeric())), "`alpha_grid` must be one or more positive"),
    list(quote(dpm(alpha_grid = c(0.5, -1))), "`alpha_grid` must be one or more positive"),
    list(quote(dpm(alpha = 1, alpha_grid = 1:3)), "either a fixed `alpha` or an `alpha_grid`"),
    list(quote(dpm(alpha_logprior = 1:3)), "needs the `alpha_grid`"),
    list(quote(dpm(alpha_grid = 1:3, alpha_logprior = 1:2)), "one value .* per value of `alpha_grid` \\(3\\)"),
    list(quote(quick_fit(Surv(time, status) ~ x1, d, dpm())), "for censored survival times.*use dpm_aft"),
    list(quote(quick_fit(y ~ x1, d, dpm(), weights = rep(2, 10))), "no weights other than 0 and 1"),
    list(quote(quick_fit(y ~ x1, d, dpm_aft())), "needs a survival response")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})

test_that("the stored mixture gives the log-likelihood, predictions and simulations", {
  # log_lik() rebuilds each recorded log-likelihood from the stored state;
  # the expected response is the predictor plus the predictive error mean;
  # simulated responses follow the predictive law: below predictor + q as
  # often as that law's distribution function at q says.
  d <- dpm_data()
  fit <- quick_fit(y ~ x1, d, dpm())
  expect_false(is.null(fit$chains[[1]]$mixture_flat))
  total <- unlist(lapply(fit$chains, function(ch) ch$loglik[, 1]))
  expect_equal(rowSums(log_lik(fit)), total, tolerance = 1e-8)
  expect_equal(log_lik(fit, newdata = d), log_lik(fit), tolerance = 1e-8)
  expect_true(all(c("alpha", "clusters", "center", "error_sd") %in%
                    rownames(summary(fit)$parameters)))
  # the mixture mean moves with the trees: reported, not held to converge
  checked <- convergence_diagnostics(fit)$parameters$parameter
  expect_true("alpha" %in% checked)
  expect_false("center" %in% checked)
  printed <- capture.output(print(summary(fit)))
  expect_true(any(startsWith(printed, "center*")))
  expect_true(any(grepl("identified only together with the trees", printed, fixed = TRUE)))

  eta <- posterior_linpred(fit)
  ed <- error_density(fit, grid = seq(-6, 6, length.out = 4001))
  mean_error <- sum(ed$x * ed$estimate) * diff(ed$x[1:2])
  expect_equal(sum(ed$estimate) * diff(ed$x[1:2]), 1, tolerance = 1e-4)
  expect_equal(mean(fitted(fit, summary = FALSE) - eta), mean_error, tolerance = 1e-3)

  set.seed(1)
  sims <- posterior_predict(fit)
  below <- mean(sims - eta < 0.3)
  cdf <- sum(ed$estimate[ed$x < 0.3]) * diff(ed$x[1:2])
  expect_lt(abs(below - cdf), 4 * sqrt(cdf * (1 - cdf) / length(sims)) + 1e-3)
})

test_that("log_lik() of the mixture families is the predictive law draw by draw", {
  # The pointwise figures against the mixture's density at the residuals
  # (less log t for events) and its survival function (censored times),
  # evaluated in R, with a zero weight among them.
  d <- dpm_data()
  d$time <- exp(d$y)
  d$event <- d$x1 < 0.8
  w <- replace(rep(1, nrow(d)), 3, 0)
  for (aft in c(FALSE, TRUE)) {
    fit <- if (aft) quick_fit(Surv(time, event) ~ x1, d, dpm_aft(), weights = w)
           else quick_fit(y ~ x1, d, dpm(), weights = w)
    eta <- do.call(rbind, lapply(fit$chains, function(ch) ch$eta[[1]]))
    comps <- sylvanix:::mixture_components(sylvanix:::aux_subset(fit, seq_len(nrow(eta))),
                                           fit$response)
    r <- matrix(fit$y, nrow(eta), ncol(eta), byrow = TRUE) - eta
    ref <- log(sylvanix:::mixture_law(r, comps))
    if (aft) {
      ref <- sweep(ref, 2, fit$y)
      surv <- log(sylvanix:::mixture_law(r, comps, survival = TRUE))
      ref[, !d$event] <- surv[, !d$event]
    }
    ll <- log_lik(fit)
    expect_equal(ll, sweep(ref, 2, w, `*`), tolerance = 1e-12, info = paste("aft:", aft))
    expect_true(all(ll[, 3] == 0))
  }
})

test_that("a saved mixture fit predicts the same in a new R session", {
  d <- dpm_data()
  d$time <- exp(d$y)
  d$event <- d$x1 < 0.8
  fits <- list(dpm = quick_fit(y ~ x1, d, dpm()),
               dpm_aft = quick_fit(Surv(time, event) ~ x1, d, dpm_aft()))
  path <- tempfile(fileext = ".rds")
  saveRDS(list(fits = fits, newdata = d[1:5, ]), path)
  out <- tempfile(fileext = ".rds")
  code <- sprintf(paste(
    "library(sylvanix); s <- readRDS('%s');",
    "saveRDS(list(dpm = fitted(s$fits$dpm, s$newdata, summary = FALSE),",
    "             sims = {set.seed(3); posterior_predict(s$fits$dpm, s$newdata)},",
    "             dens = error_density(s$fits$dpm, grid = c(-1, 0, 1))$estimate,",
    "             surv = predict(s$fits$dpm_aft, s$newdata, type = 'survival', times = c(1, 2)),",
    "             median = predict(s$fits$dpm_aft, s$newdata, type = 'median')), '%s')"),
    path, out)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
                    stdout = FALSE, stderr = FALSE)
  expect_equal(status, 0)
  again <- readRDS(out)
  expect_identical(again$dpm, fitted(fits$dpm, d[1:5, ], summary = FALSE))
  set.seed(3)
  expect_identical(again$sims, posterior_predict(fits$dpm, d[1:5, ]))
  expect_identical(again$dens, error_density(fits$dpm, grid = c(-1, 0, 1))$estimate)
  expect_identical(again$surv, predict(fits$dpm_aft, d[1:5, ], type = "survival", times = c(1, 2)))
  expect_identical(again$median, predict(fits$dpm_aft, d[1:5, ], type = "median"))
})

test_that("the default mixture prior follows the linear-fit noise guess and is listed", {
  # A cluster's standard deviation is below the residual sd of a linear fit
  # with prior probability 0.9; a given nu keeps that rule.
  d <- dpm_data()
  s <- summary(stats::lm(y ~ x1, d))$sigma
  for (nu in c(3, 8)) {
    fit <- quick_fit(y ~ x1, d, if (nu == 3) dpm() else dpm(nu = nu))
    spec <- fit$native$spec
    expect_equal(spec$nu, nu)
    expect_equal(stats::pchisq(spec$nu * spec$lambda / s^2, spec$nu, lower.tail = FALSE), 0.9)
  }
  p <- prior_summary(fit)
  expect_match(p$prior[p$parameter == "cluster variance v"],
               sprintf("v ~ 8 \\* %s / chi-square\\(8\\)", format(signif(spec$lambda, 3))))
  expect_identical(p$source[p$parameter == "concentration alpha"], "data")
  expect_identical(prior_summary(quick_fit(y ~ x1, d, dpm(alpha = 2)))$prior[
    p$parameter == "concentration alpha"], "fixed at 2")
  shown <- capture.output(print(error_density(fit)))
  expect_lt(length(shown), 12)
  expect_match(shown[1], "at 200 points")
})

test_that("error_density() knows the additive-error families and refuses the others", {
  d <- dpm_data()
  fit <- quick_fit(y ~ x1, d, gaussian())
  ed <- error_density(fit, grid = c(-1, 0, 2))
  sigma <- sylvanix:::aux_draws(fit)[, "sigma"]
  expect_equal(ed$estimate, colMeans(outer(sigma, c(-1, 0, 2), function(s, x) dnorm(x, 0, s))))
  grDevices::png(tempfile(fileext = ".png"))
  withr::defer(grDevices::dev.off())
  expect_identical(plot(ed), ed)
  expect_error(error_density(quick_fit(y_count ~ x1, interface_data(40), poisson())),
               "no additive error")
})
