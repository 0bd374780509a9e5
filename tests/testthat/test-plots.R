# Plots: what the posterior predictive checks compare, and that every plot
# draws with bayesplot and with base graphics.

d <- interface_data(n = 80)

on_null_device <- function() {
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off(), envir = parent.frame())
}

with_base_graphics <- function(code) withr::with_options(list(sylvanix.bayesplot = FALSE), code)

test_that("checks count weights as the likelihood does", {
  # binomial trials: successes out of 5, simulated with 5 trials
  d$trials <- 5
  binom <- quick_fit(cbind(y_succ, 5 - y_succ) ~ x1 + f, d, binomial())
  inp <- ppc_inputs(binom, 30, 30, NULL, NULL)
  expect_equal(inp$y, d$y_succ)
  expect_true(all(inp$yrep %in% 0:5))
  expect_gt(mean(inp$yrep == 5), 0)

  # whole-number likelihood weights are repeated observations, each simulated
  # on its own: the observed table is the weighted one
  tab <- data.frame(x = rep(c(0.2, 0.8), each = 2), y = c(0, 3, 1, 6), n = c(30, 10, 5, 25))
  pois <- quick_fit(y ~ x, tab, poisson(), weights = n)
  inp <- ppc_inputs(pois, 20, 20, NULL, NULL)
  expect_equal(as.vector(table(inp$y)), c(30, 5, 10, 25))
  expect_equal(dim(inp$yrep), c(20, 70))
  # independent simulations within a row: repeats of one row differ
  expect_gt(mean(apply(inp$yrep[, 1:30], 1, stats::var)), 0.3)
  expect_warning(ppc_inputs(quick_fit(y ~ x, transform(tab, n = n + 0.5), poisson(), weights = n),
                            5, 5, NULL, NULL),
                 "not whole numbers")

  # Gaussian precision weights: observations with weight 100 scatter a tenth as much
  d$w <- rep(c(1, 100), 40)
  gauss <- quick_fit(y_gauss ~ x1, d, gaussian(), weights = w)
  inp <- ppc_inputs(gauss, 200, 200, NULL, NULL)
  noise <- inp$yrep - posterior_epred(gauss, ndraws = 200)
  ratio <- mean(apply(noise[, d$w == 1], 2, sd)) / mean(apply(noise[, d$w == 100], 2, sd))
  expect_equal(ratio, 10, tolerance = 0.15)
})

test_that("checks choose their type by the response and refuse what they cannot show", {
  gauss <- quick_fit(y_gauss ~ x1 + f + (1 | g), d, gaussian())
  ord <- quick_fit(y_ord ~ x1 + f, d, ordinal())
  expect_equal(ppc_type(gauss, NULL, NULL, NULL)$type, "dens_overlay")
  expect_equal(ppc_type(ord, NULL, NULL, NULL)$type, "bars")
  expect_equal(ppc_type(quick_fit(y_count ~ x1, d, poisson()), NULL, NULL, NULL)$type, "bars")
  expect_equal(ppc_type(gauss, "ecdf", "f", NULL)[c("type", "grouped")],
               list(type = "ecdf_overlay", grouped = TRUE))

  # groups: a model variable, a grouping factor, a vector, a column of newdata
  expect_equal(ppc_group(gauss, "f", NULL, 80), factor(d$f))
  expect_equal(as.character(ppc_group(gauss, "g", NULL, 80)), d$g)
  expect_equal(ppc_group(gauss, d$f, NULL, 80), factor(d$f))
  nd <- d[1:10, ]
  expect_equal(ppc_inputs(gauss, 5, 5, nd, "g")$group, factor(nd$g))

  cases <- list(
    list(quote(pp_check(gauss, type = "violin")), "`type` must be one of \"dens_overlay\""),
    list(quote(pp_check(gauss, type = "stat_grouped")), "needs a grouping variable `group`"),
    list(quote(pp_check(gauss, type = "hist", group = "f")), "no grouped form"),
    list(quote(pp_check(gauss, type = "bars")), "for discrete responses"),
    list(quote(pp_check(ord, type = "dens")), "checked with `type = \"bars\"`"),
    list(quote(pp_check(gauss, stat = "sd")), "used by `type = \"stat\"` only"),
    list(quote(pp_check(gauss, type = "stat", stat = 3)), "must be a function"),
    list(quote(pp_check(gauss, group = "nope")), "must name a variable of the model or a grouping factor"),
    list(quote(pp_check(gauss, group = d$f[-1])), "one value per observation \\(80\\)"),
    list(quote(pp_check(gauss, group = "x1")), "distinct values"),
    list(quote(pp_check(gauss, groups = "f")), "Give the grouping variable as `group`"),
    list(quote(plot(gauss, pars = "sigma")), "Choose the quantities with `variable`"),
    list(quote(plot(gauss, variable = "tau")), "Unknown quantity: `tau`"),
    list(quote(plot(gauss, N = 0)), "`N` must be a whole number"),
    list(quote(plot(partial_dependence(gauss, "x1", ndraws = 5), style = "contour")), "should be one of")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse1(cs[[1]]))
})

test_that("every check draws with bayesplot and with base graphics", {
  on_null_device()
  gauss <- quick_fit(y_gauss ~ x1 + f, d, gaussian())
  ord <- quick_fit(y_ord ~ x1 + f, d, ordinal())
  calls <- list(
    quote(pp_check(gauss)),
    quote(pp_check(gauss, type = "ecdf_overlay", group = "f")),
    quote(pp_check(gauss, type = "hist", ndraws = 3)),
    quote(pp_check(gauss, type = "stat", stat = "sd")),
    quote(pp_check(gauss, type = "stat_grouped", stat = function(y) mean(y > 0), group = "f")),
    quote(pp_check(gauss, type = "intervals", newdata = d[1:20, ])),
    quote(pp_check(ord)),
    quote(pp_check(ord, type = "bars_grouped", group = "f"))
  )
  for (cl in calls) {
    expect_silent(with_base_graphics(eval(cl)))
    if (requireNamespace("bayesplot", quietly = TRUE)) {
      p <- eval(cl)
      expect_s3_class(p, "ggplot")
      expect_no_error(print(p))
    }
  }
  skip_if_not_installed("bayesplot")
  # categories on the axis by name, not by number
  built <- ggplot2::ggplot_build(pp_check(ord))
  expect_equal(built$layout$panel_params[[1]]$x$get_labels(), c("lo", "mid", "hi"))
})

test_that("trace plots show every quantity, a page at a time", {
  on_null_device()
  fit <- quick_fit(list(y_gauss ~ x1, sigma ~ x2), d, gaussian_ls())
  vars <- c("leaf_sd[mu]", "leaf_sd[sigma]", "loglik")
  expect_equal(traced_variables(fit), vars)
  expect_equal(with_base_graphics(plot(fit, N = 2)), list(NULL, NULL))
  skip_if_not_installed("bayesplot")
  skip_if_not_installed("gridExtra")
  pages <- plot(fit, N = 2)
  expect_length(pages, 2)
  expect_s3_class(pages[[1]], "bayesplot_grid")
})

test_that("partial dependence gives category probabilities and draws every layout", {
  on_null_device()
  ord <- quick_fit(y_ord ~ x1 + f, d, ordinal())
  multi <- quick_fit(y_cat ~ x1 + f, d, multinomial())
  for (fit in list(ord, multi)) {
    levels <- fit$response$levels
    pd <- partial_dependence(fit, c("x1", "f"), type = "response", grid_size = 4, ndraws = 10)
    expect_equal(levels(pd$category), levels)
    expect_equal(nrow(pd), 4 * 3 * length(levels))
    # the categories' probabilities add up to 1 at every grid point
    totals <- tapply(pd$mean, paste(pd$x1, pd$f), sum)
    expect_equal(unname(c(totals)), rep(1, 12), tolerance = 1e-10)
    expect_true(all(pd$lower <= pd$mean & pd$mean <= pd$upper))
    expect_silent(plot(pd))
    expect_silent(plot(pd, style = "heatmap"))
    expect_silent(plot(partial_dependence(fit, "x1", type = "response", grid_size = 4, ndraws = 10)))
  }
  gauss <- quick_fit(y_gauss ~ x1 + x2 + f + y_ord, d, gaussian())
  for (vars in list(c("x1", "x2"), c("f", "y_ord"), c("f", "x1"))) {
    pd <- partial_dependence(gauss, vars, grid_size = 4, ndraws = 10)
    expect_silent(plot(pd))
    expect_silent(plot(pd, style = "lines", max_lines = 2))
    expect_silent(plot(pd, style = "heatmap"))
  }
})
