# The methods brms and rstanarm users reach for: random effects, priors,
# R-squared, cross-validation, the draws in base shapes, and coef().

d <- interface_data()
fit <- quick_fit(y_gauss ~ x1 + f + (1 | g), d, gaussian())
draws <- as.matrix(fit)

test_that("the draws come as matrices, arrays and data frames, chain after chain", {
  expect_identical(dim(draws), c(50L, 4L + 6L))
  expect_equal(unname(draws[26:50, "sigma"]),
               fit$chains[[2]]$aux[, fit$chains[[2]]$aux_names == "sigma"])
  arr <- as.array(fit, variable = c("sigma", "sd_g"))
  expect_identical(dim(arr), c(25L, 2L, 2L))
  expect_equal(arr[, 2, "sd_g"], unname(draws[26:50, "sd_g"]))
  expect_equal(as.data.frame(fit)$`r_g[s3]`, unname(draws[, "r_g[s3]"]))
  expect_identical(ndraws(fit), 50L)
  expect_identical(nsamples(fit), 50L)
  iv <- posterior_interval(fit, prob = 0.8, variable = "sigma")
  expect_equal(unname(iv[1, ]), unname(quantile(draws[, "sigma"], c(0.1, 0.9))))
  expect_error(as.matrix(fit, variable = "beta"), "Unknown quantity: `beta`")
  if (requireNamespace("posterior", quietly = TRUE)) {
    expect_identical(posterior::ndraws(fit), 50L)
    expect_identical(ndraws(posterior::as_draws_df(fit)), 50L)
  }
})

test_that("ranef() and VarCorr() summarise the random intercepts as brms does", {
  re <- ranef(fit)
  expect_named(re, "g")
  expect_identical(dimnames(re$g), list(paste0("s", 1:6),
                                        c("Estimate", "Est.Error", "Q2.5", "Q97.5"), "Intercept"))
  expect_equal(re$g["s2", "Estimate", "Intercept"], mean(draws[, "r_g[s2]"]))
  expect_equal(ranef(fit, summary = FALSE)$g[, "s4", "Intercept"], unname(draws[, "r_g[s4]"]))
  vc <- VarCorr(fit, probs = c(0.1, 0.9))
  expect_equal(vc$g$sd["Intercept", "Q90"], unname(quantile(draws[, "sd_g"], 0.9)))
  expect_equal(vc$residual__$sd["sigma", "Estimate"], mean(draws[, "sigma"]))
  # one intercept per additive predictor
  ls <- quick_fit(list(y_gauss ~ x1 + (1 | g), sigma ~ x1), d, gaussian_ls())
  expect_identical(dimnames(ranef(ls)$g)[[3]], c("Intercept", "sigma_Intercept"))
  expect_identical(rownames(VarCorr(ls)$g$sd), c("Intercept", "sigma_Intercept"))
  plain <- quick_fit(y_gauss ~ x1, d, gaussian())
  expect_error(ranef(plain), "no random intercepts")
  expect_error(ranef(fit, groups = "h"), "Unknown grouping factor")
  expect_error(VarCorr(fit, sigma = 2), "`sigma` is not used")
})

test_that("priors set in the control or family reach the sampler and prior_summary()", {
  m <- quick_fit(y_gauss ~ x1 + x2, d, gaussian(), sparse = TRUE,
                 control = sylvanix_control(sigma_prior = 2, beta = 1.5, sigma_mu = 0.3,
                                            update_sigma_mu = FALSE))
  expect_identical(m$native$spec$sigma_hat, 2)
  ps <- prior_summary(m)
  expect_s3_class(ps, "sylvanix_prior")
  row <- function(p) ps[ps$parameter == p, ]
  expect_match(row("tree shape")$prior, "0.95 \\* \\(1 \\+ d\\)\\^-1.5")
  expect_identical(row("tree shape")$source, "user")
  expect_identical(row("leaf_sd")$prior, "fixed at 0.3")
  expect_identical(c(row("sigma")$prior, row("sigma")$source), c("half-Cauchy(0, 2)", "user"))
  expect_match(row("splitting variables")$prior, "Dirichlet\\(alpha / 2.*Beta\\(0.5, 1\\)")
  # the defaults: sigma^2 ~ 3 lambda / chisq_3 with P(sigma < s) = 0.9 at
  # the linear-fit estimate s, which is also sigma's start; the sparsity
  # prior on
  dflt_fit <- quick_fit(y_gauss ~ x1, d, gaussian())
  dflt <- prior_summary(dflt_fit)
  expect_identical(dflt$source[dflt$parameter == "sigma"], "data")
  expect_match(dflt$prior[dflt$parameter == "sigma"], "^sigma\\^2 ~ 3 \\* [0-9.]+ / chi-square\\(3\\)$")
  sp <- dflt_fit$native$spec
  expect_equal(stats::pchisq(sp$sigma_df * sp$sigma_lambda / sp$sigma_start^2, sp$sigma_df), 0.1)
  # x1 explains much of y through a linear trend: the estimate is below sd(y)
  expect_lt(sp$sigma_start, 0.9 * sd(d$y_gauss))
  split_row <- dflt[dflt$parameter == "splitting variables", ]
  expect_identical(c(split_row$prior, split_row$source),
                   c("Dirichlet(alpha / 1, ...), alpha / (alpha + 1) ~ Beta(0.5, 1) (sparse)",
                     "default"))
  uniform <- prior_summary(quick_fit(y_gauss ~ x1, d, gaussian(), sparse = FALSE))
  expect_identical(uniform$prior[uniform$parameter == "splitting variables"],
                   "uniform over the variables")
  # auxiliary parameters of other families, from the family or the control
  cases <- list(
    list(y_pos ~ x1, Gamma(link = "log"), sylvanix_control(shape_prior = c(2, 0.5)),
         "shape", "Gamma(shape = 2, rate = 0.5)"),
    list(y_nb ~ x1, negbinomial(theta_prior = c(1, 3)), sylvanix_control(),
         "theta", "Gamma(shape = 1, rate = 3)"),
    list(y_tw ~ x1, tweedie(power = 1.4), sylvanix_control(), "power", "fixed at 1.4"),
    list(y_ord ~ x1 + (1 | g), ordinal(cut_alpha = 3), sylvanix_control(), "cut-points",
         "Dirichlet(3)"),
    list(y_ord ~ x1 + (1 | g), ordinal(), sylvanix_control(), "sd_g", "half-Cauchy")
  )
  for (cs in cases) {
    ps <- prior_summary(quick_fit(cs[[1]], d, cs[[2]], control = cs[[3]]))
    expect_match(ps$prior[ps$parameter == cs[[4]]], cs[[5]], fixed = TRUE, info = cs[[4]])
  }
  gam <- quick_fit(y_pos ~ x1, d, Gamma(link = "log"), control = sylvanix_control(shape_prior = c(2, 0.5)))
  expect_identical(unlist(gam$native$spec[c("shape_prior_shape", "shape_prior_rate")]),
                   c(shape_prior_shape = 2, shape_prior_rate = 0.5))
  expect_error(quick_fit(y_count ~ x1, d, poisson(), control = sylvanix_control(sigma_prior = 1)),
               "`sigma_prior` applies to the Gaussian family")
  expect_error(quick_fit(y_prop ~ x1, d, Beta(), control = sylvanix_control(shape_prior = c(1, 1))),
               "`shape_prior` applies to the Gamma family")
  expect_error(sylvanix_control(sigma_prior = -1), "one positive number")
  # The leaf scale's prior as reported, and a seeded fit under the inverse
  # chi-square that repeats itself and differs from the half-Cauchy's.
  leaf <- list(
    list(sylvanix_control(sigma_mu = 0.3, sigma_mu_df = NULL), "half-Cauchy(0, 0.3)"),
    list(sylvanix_control(sigma_mu = 0.3, sigma_mu_df = 10),
         "leaf_sd^2 ~ 10 * 0.3^2 / chisq(10) (scaled inverse chi-square)"))
  leaf_draws <- list()
  for (cs in leaf) {
    fit <- quick_fit(y_gauss ~ x1, d, gaussian(), control = cs[[1]])
    ps <- prior_summary(fit)
    expect_identical(unlist(ps[ps$parameter == "leaf_sd", c("prior", "source")],
                            use.names = FALSE), c(cs[[2]], "user"))
    leaf_draws[[cs[[2]]]] <- sylvanix:::parameter_draws(fit)[[1]][, "leaf_sd"]
  }
  again <- quick_fit(y_gauss ~ x1, d, gaussian(), control = leaf[[2]][[1]])
  expect_identical(sylvanix:::parameter_draws(again)[[1]][, "leaf_sd"], leaf_draws[[2]])
  expect_false(isTRUE(all.equal(leaf_draws[[1]], leaf_draws[[2]])))
  expect_error(quick_fit(y_gauss ~ x1, d, gaussian(),
                         control = sylvanix_control(sigma_mu_df = c(3, 4))),
               "`control$sigma_mu_df` must have one value or one value per additive predictor",
               fixed = TRUE)
  refused <- list(
    list(y_count ~ x1, poisson(), sylvanix_control(sigma_df = 5), "`sigma_df` set the prior"),
    list(y_prop ~ x1, Beta(), sylvanix_control(sigma_quant = 0.5), "`sigma_quant` set the prior"),
    list(y_gauss ~ x1, gaussian(), sylvanix_control(sigma_prior = 1, sigma_df = 10),
         "`sigma_prior` replaces"))
  for (cs in refused) {
    expect_error(quick_fit(cs[[1]], d, cs[[2]], control = cs[[3]]), cs[[4]], fixed = TRUE)
  }
})

test_that("bayes_R2() is the variance share of the expected values, draw by draw", {
  r2 <- bayes_R2(fit, summary = FALSE)
  mu <- posterior_epred(fit)
  manual <- apply(mu, 1, var) / (apply(mu, 1, var) + apply(-sweep(mu, 2, d$y_gauss), 1, var))
  expect_equal(unname(r2[, "R2"]), manual)
  s <- bayes_R2(fit)
  expect_identical(dimnames(s), list("R2", c("Estimate", "Est.Error", "Q2.5", "Q97.5")))
  expect_true(s[, "Estimate"] > 0.3 && s[, "Estimate"] < 1)
  expect_error(bayes_R2(quick_fit(y_cat ~ x1, d, multinomial())), "not defined for categorical")
})

test_that("loo() of several fits compares them, and kfold() refits without each fold", {
  small <- quick_fit(y_gauss ~ x2, d, gaussian())
  both <- suppressWarnings(loo(fit, small))
  expect_s3_class(both, "sylvanix_loo_list")
  expect_named(both$loos, c("fit", "small"))
  expect_identical(rownames(both$diffs)[1], "fit")
  expect_equal(unname(both$diffs["small", "elpd_diff"]),
               both$loos$small$estimates["elpd_loo", "Estimate"] -
                 both$loos$fit$estimates["elpd_loo", "Estimate"])
  expect_identical(suppressWarnings(loo_compare(fit, small)), both$diffs)
  expect_error(loo(fit, small, k_threshold = 0.7), "Unknown argument\\(s\\): k_threshold")
  expect_error(loo(fit, 3), "Only sylvanix fits")

  data <- d[1:60, ]
  m <- sylvanix(y_gauss ~ x1 + (1 | g), data, num_trees = 10, chains = 1, warmup = 30,
                draws = 20, seed = 4, refresh = 0)
  folds <- rep(1:2, 30)
  kf <- kfold(m, folds = folds)
  expect_s3_class(kf, c("kfold", "loo"))
  # the held-out log predictive density of fold 2 from the fit without it
  m1 <- sylvanix(y_gauss ~ x1 + (1 | g), data[folds == 1, ], num_trees = 10, chains = 1,
                 warmup = 30, draws = 20, seed = 4, refresh = 0)
  ll <- log_lik(m1, newdata = data[folds == 2, ], allow_new_levels = TRUE)
  expect_equal(kf$pointwise[folds == 2, "elpd_kfold"], log(colMeans(exp(ll))))
  expect_equal(kf$estimates["elpd_kfold", "Estimate"], sum(kf$pointwise[, "elpd_kfold"]))
  expect_error(kfold(m, folds = 1:3), "`folds` must give")
  expect_error(kfold(m, data = d), "data have 120 rows but the fit has 60")
})

test_that("loo() and waic() give what the loo package computes from the same log-likelihood", {
  # Slow chains (AR(1), phi = 0.995) take the autocovariances from an FFT,
  # quick ones sum a few lags; one, two and three chains; a heavy-tailed
  # column drives Pareto k high; a short run leaves the tail unsmoothed.
  ar <- function(S, phi) as.numeric(stats::filter(rnorm(S), phi, method = "recursive"))
  loo_pkg <- function(ll, chains) {
    r_eff <- loo::relative_eff(exp(ll), chain_id = rep(seq_len(chains), each = nrow(ll) / chains))
    loo::loo(ll, r_eff = r_eff)
  }
  with_warnings <- function(expr) {
    msgs <- character()
    value <- withCallingHandlers(expr, warning = function(w) {
      msgs <<- c(msgs, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = msgs)
  }
  set.seed(11)
  cases <- list(
    slow = list(chains = 2, ll = sapply(1:6, function(i) -1 - 0.3 * abs(ar(400, 0.995) / 10))),
    quick_one = list(chains = 1, ll = matrix(-abs(rnorm(300 * 4)), 300)),
    three = list(chains = 3, ll = cbind(matrix(-abs(rnorm(450 * 3)), 450), -rexp(450)^3)),
    short = list(chains = 2, ll = matrix(-abs(rnorm(20 * 3)), 20)),
    # log densities beyond -300, where the sums leave the likelihood scale
    far = list(chains = 2, ll = cbind(-400 - abs(rnorm(300)), -200 * abs(rnorm(300))))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    ref <- suppressWarnings(loo_pkg(cs$ll, cs$chains))
    got <- suppressWarnings(sylvanix:::psis_loo_object(
      sylvanix:::sylvanix_psis_loo(cs$ll, cs$chains), dim(cs$ll)))
    expect_equal(unclass(got), unclass(ref), tolerance = 1e-10, info = nm)
    expect_identical(class(got), class(ref), info = nm)
    ref_waic <- with_warnings(loo::waic(cs$ll))
    got_waic <- with_warnings(sylvanix:::waic_object(cs$ll))
    expect_equal(unclass(got_waic$value), unclass(ref_waic$value), tolerance = 1e-10, info = nm)
    expect_identical(class(got_waic$value), class(ref_waic$value), info = nm)
    expect_identical(got_waic$warnings, ref_waic$warnings, info = nm)
  }
  expect_error(sylvanix:::waic_object(cbind(cases$short$ll, Inf)), "finite")
  expect_warning(sylvanix:::psis_loo_object(
    sylvanix:::sylvanix_psis_loo(cases$three$ll, 3L), dim(cases$three$ll)), "too high")
  expect_error(sylvanix:::sylvanix_psis_loo(cases$three$ll, 4L), "same number")
  expect_error(sylvanix:::sylvanix_psis_loo(cbind(cases$short$ll, NA), 2L), "finite")
  # a fit: the pointwise figures, and the saved weights through the loo package
  ll <- log_lik(fit)
  mine <- suppressWarnings(loo(fit))
  expect_equal(unclass(mine), unclass(suppressWarnings(loo_pkg(ll, 2))), tolerance = 1e-10)
  saved <- suppressWarnings(loo(fit, save_psis = TRUE))
  expect_s3_class(saved$psis_object, "psis")
  expect_equal(saved$pointwise, mine$pointwise, tolerance = 1e-10)
  expect_equal(unclass(suppressWarnings(waic(fit))), unclass(suppressWarnings(loo::waic(ll))),
               tolerance = 1e-10)
})

test_that("coef() and fixef() explain that trees have no coefficients", {
  for (f in list(coef, fixef)) {
    expect_error(f(fit), "no coefficients.*partial_dependence\\(\\)")
  }
})
