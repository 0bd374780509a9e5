# Varying coefficients through sylvanix(varying = ~ ...): the plumbing
# identities of the workflow tests, the coefficient functions, and bad input.

vc_data <- function(n = 120, seed = 3) {
  d <- interface_data(n, seed)
  withr::with_seed(seed, {
    d$z <- rnorm(n, 1)
    d$y_vc <- d$lin + d$z * (2 * d$x1 - 1) + c(a = -0.5, b = 0, c = 0.5)[d$f] + rnorm(n, 0, 0.3)
  })
  d
}

# The predictor rebuilt from the coefficient functions and the modifiers.
rebuild_link <- function(coefs, z, f) {
  level <- vapply(seq_along(f), function(i) coefs[, i, paste0("f", f[i])], numeric(dim(coefs)[1]))
  coefs[, , "(Intercept)"] + sweep(coefs[, , "z"], 2, z, `*`) + level
}

vc_cases <- list(
  # scores of f estimated (the Gaussian default), random intercepts
  gaussian = list(y_vc ~ x1 + x2 + (1 | g), gaussian(), NULL,
                  c("(Intercept)", "z", "f"), c("fa", "fb", "fc")),
  # a family written in R, f against its reference level "b", z uncentred
  custom = list(y_vc ~ x1 + x2, normal_family, list(z = 0, f = "b"),
                c("(Intercept)", "z", "fa", "fc", "log_sigma"), c("fa", "fb", "fc"))
)

for (name in names(vc_cases)) {
  case <- vc_cases[[name]]
  test_that(paste("a", name, "fit with varying coefficients holds together from fit to predictions"), {
    d <- vc_data()
    fit <- quick_fit(case[[1]], d, case[[2]], varying = ~ z + f, center = case[[3]])
    expect_identical(fit$predictors, case[[4]])
    S <- 50
    n <- nrow(d)
    # the stored predictors, the forests replayed at the data, and the
    # log-likelihood trace all agree
    link <- posterior_linpred(fit)
    expect_equal(dim(link), c(S, n))
    expect_equal(posterior_linpred(fit, newdata = d), link, tolerance = 1e-10)
    expect_equal(rowSums(log_lik(fit)), unlist(lapply(fit$chains, `[[`, "loglik")),
                 tolerance = 1e-8)
    coefs <- fitted(fit, type = "coefficients", summary = FALSE)
    expect_identical(dimnames(coefs)[[3]], c("(Intercept)", "z", case[[5]]))
    expect_equal(rebuild_link(coefs, d$z, as.character(d$f)), link, tolerance = 1e-10)
    if (identical(case[[3]]$f, "b")) expect_true(all(coefs[, , "fb"] == 0))
    s <- fitted(fit, newdata = d[1:3, ], type = "coefficients")
    expect_equal(dim(s), c(3, 4, dim(coefs)[3]))
    expect_equal(s[, "Estimate", ], apply(coefs[, 1:3, , drop = FALSE], 2:3, mean))
    # a level the fit never saw has no coefficient: NA, with a warning
    nd <- d[1:2, ]
    nd$f <- c("zz", "a")
    expect_warning(p <- posterior_epred(fit, nd), "`f` has level\\(s\\) not seen in the fit \\(zz\\)")
    expect_true(all(is.na(p[, 1])) && all(is.finite(p[, 2])))
    expect_equal(dim(posterior_predict(fit, ndraws = 5)), c(5, n))
    pd <- partial_dependence(fit, "x1", coefficient = "z", grid_size = 4, ndraws = 10)
    expect_equal(nrow(pd), 4)
    expect_true(all(pd$lower <= pd$mean & pd$mean <= pd$upper))
    path <- withr::local_tempfile(fileext = ".rds")
    saveRDS(fit, path)
    expect_equal(fitted(readRDS(path), d[1:3, ], type = "coefficients"),
                 fitted(fit, d[1:3, ], type = "coefficients"))
  })
}

test_that("varying coefficients recover known coefficient functions better than plain trees", {
  set.seed(41)
  n <- 300
  d <- data.frame(x1 = runif(n), x2 = runif(n), z = rnorm(n))
  b0 <- sin(2 * pi * d$x1)
  b1 <- 2 * d$x2 - 1
  mu <- b0 + d$z * b1
  d$y <- mu + rnorm(n, 0, 0.3)
  args <- list(data = d, chains = 1, warmup = 300, draws = 200, seed = 1, refresh = 0)
  vc <- do.call(sylvanix, c(list(y ~ x1 + x2, varying = ~ z, num_trees = c(50, 30)), args))
  plain <- do.call(sylvanix, c(list(y ~ x1 + x2 + z, num_trees = 80), args))
  rmse <- function(a, b) sqrt(mean((a - b)^2))
  expect_lt(rmse(fitted(vc)[, "Estimate"], mu), 0.8 * rmse(fitted(plain)[, "Estimate"], mu))
  coefs <- fitted(vc, type = "coefficients")[, "Estimate", ]
  expect_lt(rmse(coefs[, "z"], b1), 0.25)
  expect_lt(rmse(coefs[, "(Intercept)"], b0), 0.25)
})

test_that("bad modifiers and centres are refused with messages naming them", {
  d <- vc_data(30)
  d$one <- factor("a")
  d$zna <- replace(d$z, 3, NA)
  d$k <- 2
  quick <- function(..., formula = y_vc ~ x1) {
    sylvanix(formula, d, ..., chains = 1, warmup = 1, draws = 1, refresh = 0)
  }
  cases <- list(
    list(quote(quick(varying = y_vc ~ z)), "`varying` must be a one-sided formula"),
    list(quote(quick(varying = ~ z:f)), "single modifiers"),
    list(quote(quick(varying = ~ .)), "`.` is not allowed"),
    list(quote(quick(varying = ~ 0 + z)), "always keeps the intercept"),
    list(quote(quick(varying = ~ zna)), "Modifier `zna` has missing or infinite values"),
    list(quote(quick(varying = ~ one)), "Modifier `one` has a single level \\(a\\)"),
    list(quote(quick(varying = ~ k)), "Modifier `k` is constant"),
    list(quote(quick(varying = ~ z, center = "zzz")), "fits none of the modifiers"),
    list(quote(quick(varying = ~ z, center = c(z = "estimate"))), "`center` for `z` must be \"mean\" or a number"),
    list(quote(quick(varying = ~ f, center = c(f = "d"))), "one of its levels \\(a, b, c\\)"),
    list(quote(quick(varying = ~ z, center = c(q = 1))), "unknown modifier\\(s\\): `q`"),
    list(quote(quick(center = 0)), "`center` applies to the modifiers of `varying`"),
    list(quote(quick(varying = ~ f, center = "estimate", family = poisson(),
                     formula = y_count ~ x1)),
         "`center = \"estimate\"` needs a family whose leaf target is quadratic in the additive predictor, and `f`'s is not. Use a fixed `center` there.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
  plain <- quick()
  expect_error(fitted(plain, type = "coefficients"), "needs a fit with varying coefficients")
  fit <- quick(varying = ~ z)
  expect_error(partial_dependence(fit, "x1", coefficient = "nope"), "`coefficient` must be one of")
  expect_error(coef(fit), "functions of the predictors. fitted\\(fit, type = \"coefficients\"\\)")
})
