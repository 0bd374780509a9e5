# One realistic workflow per family group: fit, summary, prediction at new
# data with an unseen level, a new group and missing values, the pointwise
# log-likelihood and a save/restore round trip. Two plumbing identities hold
# exactly for every family and catch most faults of the R layer: the stored
# forests replayed at the training data reproduce the sampler's additive
# predictors (so data preparation, offsets and random intercepts match), and
# the log-likelihood rows add up to the sampler's log-likelihood trace (so
# the response, weights, family specification and auxiliary draws match).

d <- interface_data()

# All kept draws of the scalar parameters, chain after chain.
draws_matrix <- function(fit) do.call(rbind, parameter_draws(fit))
newdata <- data.frame(x1 = c(0.2, NA, 0.7), x2 = c(NA, 1, 0), f = c("zz", "a", NA),
                      g = c("new", "s1", NA))

families <- list(
  gaussian = list(y_gauss ~ x1 + x2 + f + (1 | g), gaussian(), "sigma"),
  custom = list(y_gauss ~ x1 + x2 + f + (1 | g), normal_family, "log_sigma"),
  binomial_cauchit = list(y_bin ~ x1 + x2 + f, binomial(link = "cauchit"), NULL),
  binomial_logit = list(cbind(y_succ, 5 - y_succ) ~ x1 + x2 + f + (1 | g), binomial(), NULL),
  binomial_probit = list(y_bin ~ x1 + x2 + f, binomial(link = "probit"), NULL),
  poisson = list(y_count ~ x1 + x2 + f + (1 | g), poisson(), NULL),
  negbinomial = list(y_nb ~ x1 + x2 + f, negbinomial(), "theta"),
  gamma = list(y_pos ~ x1 + x2 + f, Gamma(link = "log"), "shape"),
  tweedie = list(y_tw ~ x1 + x2 + f, tweedie(), c("phi", "power")),
  zip = list(list(y_zi ~ x1 + x2 + f, zi ~ x1), zero_inflated_poisson(), NULL),
  zinb = list(y_zi ~ x1 + x2 + f, zero_inflated_negbinomial(), "theta"),
  beta = list(y_prop ~ x1 + x2 + f, Beta(), "phi"),
  ordered_beta = list(y_prop01 ~ x1 + x2 + f, ordered_beta(), c("cut1", "cut2", "phi")),
  ordinal = list(y_ord ~ x1 + x2 + f + (1 | g), ordinal(), c("cut1", "cut2")),
  multinomial = list(y_cat ~ x1 + x2 + f, multinomial(), NULL),
  gaussian_ls = list(list(y_gauss ~ x1 + x2 + f, sigma ~ x1), gaussian_ls(), NULL),
  gamma_ls = list(y_pos ~ x1 + x2 + f, gamma_ls(), NULL)
)

for (name in names(families)) {
  case <- families[[name]]
  test_that(paste("the", name, "workflow runs from fit to saved predictions"), {
    fit <- quick_fit(case[[1]], d, case[[2]])
    K <- length(fit$chains[[1]]$eta)
    S <- 2 * 25
    n <- nrow(d)

    s <- summary(fit)$parameters
    expect_true(all(c(case[[3]], if (K == 1) "leaf_sd" else paste0("leaf_sd[", fit$predictors[seq_len(K)], "]"))
                    %in% rownames(s)))
    expect_true(all(is.finite(s$mean)) && all(s$lower <= s$upper))
    expect_output(print(fit), fit$family$family)

    link <- posterior_linpred(fit)
    replay <- posterior_linpred(fit, newdata = d)
    expect_equal(replay, link, tolerance = 1e-10)
    if (name == "gaussian") {
      # draws asked for out of chain order come back in the order asked for
      ids <- c(S, 1L, 3L, S - 1L)
      shuffled <- asNamespace("sylvanix")$predict_eta(fit, d, ids)[[1]]
      expect_equal(shuffled, replay[ids, ], tolerance = 1e-12)
    }

    ll <- log_lik(fit)
    expect_equal(dim(ll), c(S, n))
    expect_equal(rowSums(ll), unlist(lapply(fit$chains, `[[`, "loglik")), tolerance = 1e-8)

    expect_warning(p <- posterior_epred(fit, newdata, allow_new_levels = TRUE),
                   "`f` has level\\(s\\) not seen.*zz")
    categorical <- name %in% c("ordinal", "multinomial")
    expect_equal(dim(p), c(S, nrow(newdata), if (categorical) 3L))
    expect_true(all(is.finite(p)))
    if (categorical) expect_equal(unname(apply(p, 1:2, sum)), matrix(1, S, 3), tolerance = 1e-12)
    sim <- posterior_predict(fit, ndraws = 7)
    expect_equal(dim(sim), c(7, n))
    expect_true(all(is.finite(sim)))

    path <- withr::local_tempfile(fileext = ".rds")
    saveRDS(fit, path)
    back <- readRDS(path)
    expect_equal(suppressWarnings(fitted(back, newdata[2, ], re_formula = NA)),
                 suppressWarnings(fitted(fit, newdata[2, ], re_formula = NA)))
  })
}

test_that("random intercepts are added for known groups and can be left out", {
  fit <- quick_fit(y_gauss ~ x1 + (1 | g), d, gaussian())
  with_re <- posterior_linpred(fit, newdata = d[1:5, ])
  without <- posterior_linpred(fit, newdata = d[1:5, ], re_formula = NA)
  r <- draws_matrix(fit)[, paste0("r_g[", d$g[1:5], "]")]
  expect_equal(unname(with_re - without), unname(r), tolerance = 1e-10)
  expect_equal(posterior_linpred(fit, re_formula = NA),
               posterior_linpred(fit, newdata = d, re_formula = NA), tolerance = 1e-10)
  # a new group draws its effect from N(0, sd_g^2): the spread across draws
  # exceeds that of the population-level prediction
  nd <- d[rep(1, 1), ]
  nd$g <- "brand-new"
  spread_new <- stats::var(posterior_linpred(fit, newdata = nd, allow_new_levels = TRUE)[, 1] -
                             posterior_linpred(fit, newdata = nd, re_formula = NA)[, 1])
  expect_gt(spread_new, 0)
})

test_that("a Gaussian fit recovers the signal and the noise level", {
  big <- interface_data(n = 300, seed = 5)
  fit <- sylvanix(y_gauss ~ x1 + x2 + f, big, num_trees = 50, chains = 2, warmup = 200,
                  draws = 200, seed = 2, refresh = 0)
  sigma <- draws_matrix(fit)[, "sigma"]
  # the noise sd is 0.5 (random intercepts of s1 and s2 add unmodelled spread
  # of about 0.6 to a third of the rows, so allow for it with the upper end)
  expect_gt(mean(sigma), 0.5 - 4 * sd(sigma))
  expect_lt(mean(sigma), sqrt(0.5^2 + 0.6^2 / 3) + 4 * sd(sigma))
  fitted_mean <- fitted(fit)[, "Estimate"]
  expect_gt(cor(fitted_mean, big$lin), 0.9)
  expect_equal(residuals(fit)[, "Estimate"], big$y_gauss - fitted_mean)
  expect_equal(nobs(fit), 300L)
  expect_identical(formula(fit), y_gauss ~ x1 + x2 + f)
})

test_that("offsets follow the data and zero weights drop observations", {
  dd <- transform(d, expo = runif(nrow(d), 0.5, 2), w = rep(c(1, 0, 2), length.out = nrow(d)))
  fit <- quick_fit(y_count ~ x1 + f + offset(log(expo)), dd, poisson(), weights = w)
  doubled <- transform(dd[1:4, ], expo = 2 * expo)
  expect_equal(posterior_linpred(fit, newdata = doubled) -
                 posterior_linpred(fit, newdata = dd[1:4, ]),
               matrix(log(2), 50, 4), tolerance = 1e-10)
  ll <- log_lik(fit)
  expect_true(all(ll[, dd$w == 0] == 0))
  expect_equal(rowSums(ll), unlist(lapply(fit$chains, `[[`, "loglik")), tolerance = 1e-8)
  # an offset given as an argument belongs to the training rows only: the
  # stored predictors carry it, the forests replayed at the data do not
  shifted <- quick_fit(y_gauss ~ x1, d, gaussian(), offset = rep(3, nrow(d)))
  expect_equal(posterior_linpred(shifted) - posterior_linpred(shifted, newdata = d),
               matrix(3, 50, nrow(d)), tolerance = 1e-10)
})

test_that("new data are read on the training scale, or refused when they cannot be", {
  dd <- transform(d, day = as.Date("2022-01-01") + seq_len(nrow(d)) %% 97,
                  lag = as.difftime(seq_len(nrow(d)) %% 13, units = "hours"))
  # scale() and poly() depend on the data they see; new rows reuse the
  # training centre and scale, as lm() does
  fit <- quick_fit(y_gauss ~ scale(x2) + poly(x1, 1) + day + lag, dd, gaussian())
  rows <- c(3, 8, 21)
  expect_equal(posterior_linpred(fit, newdata = dd[rows, ]),
               posterior_linpred(fit)[, rows], tolerance = 1e-12)
  in_minutes <- dd[rows, ]
  units(in_minutes$lag) <- "mins"
  expect_equal(posterior_linpred(fit, newdata = in_minutes),
               posterior_linpred(fit, newdata = dd[rows, ]))
  cases <- list(
    list(transform(dd[rows, ], day = as.POSIXct(day)), "`day` was a Date.*date-time.*as.Date"),
    list(transform(dd[rows, ], day = as.numeric(day)), "`day` was a Date.*plain number"),
    list(transform(dd[rows, ], lag = as.numeric(lag)), "`lag` was a time difference")
  )
  for (cs in cases) expect_error(posterior_linpred(fit, newdata = cs[[1]]), cs[[2]])
})

test_that("the draws reach posterior's formats once posterior is loaded", {
  skip_if_not_installed("posterior")
  fit <- quick_fit(y_gauss ~ x1 + (1 | g), d, gaussian())
  arr <- posterior::as_draws_array(fit)
  expect_s3_class(arr, "draws_array")
  expect_equal(dim(arr), c(25, 2, ncol(draws_matrix(fit))))
  ch <- fit$chains[[2]]
  expect_equal(unname(arr[, 2, "sigma", drop = TRUE]), ch$aux[, ch$aux_names == "sigma"])
  df <- posterior::as_draws_df(fit)
  expect_s3_class(df, "draws_df")
  expect_equal(unname(as.matrix(df)[, posterior::variables(df)]), unname(draws_matrix(fit)))
  expect_identical(posterior::as_draws(fit), arr)
  expect_equal(posterior::rhat(posterior::extract_variable_matrix(arr, "sigma")),
               summary(fit)$parameters["sigma", "rhat"], tolerance = 1e-9)
})
