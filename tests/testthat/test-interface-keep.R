# What a fit keeps, test data predicted during the fit, and the matrix
# interface of dbarts and BART users.

d <- interface_data()
train <- d[1:90, ]
test <- d[91:120, ]
f <- y_gauss ~ x1 + x2 + f + (1 | g)

test_that("fits that keep less predict the same as the full fit, and say what they cannot do", {
  full <- quick_fit(f, train, gaussian())
  lean <- quick_fit(f, train, gaussian(), keep_fitted = FALSE)
  treeless <- quick_fit(f, train, gaussian(), keep_trees = FALSE, test = test)
  # the sampler's draws are unchanged; training predictors replayed from the trees
  expect_equal(as.matrix(lean), as.matrix(full))
  expect_null(lean$chains[[1]]$eta)
  expect_equal(posterior_linpred(lean), posterior_linpred(full), tolerance = 1e-10)
  expect_equal(log_lik(lean), log_lik(full), tolerance = 1e-10)
  expect_equal(fitted(lean, re_formula = NA), fitted(full, re_formula = NA), tolerance = 1e-10)
  # test predictions made during the fit equal those of the kept trees,
  # with random intercepts and their choices applied afterwards
  expect_null(treeless$chains[[1]]$forest_flat)
  expect_equal(posterior_linpred(treeless, newdata = test), posterior_linpred(full, newdata = test),
               tolerance = 1e-10)
  expect_equal(fitted(treeless, newdata = test, re_formula = NA),
               fitted(full, newdata = test, re_formula = NA), tolerance = 1e-10)
  expect_equal(fitted(treeless), fitted(full))
  sizes <- vapply(list(full, lean, treeless), function(x) as.numeric(object.size(x)), 0)
  expect_true(sizes[2] < sizes[1] && sizes[3] < sizes[1])
  cases <- list(
    list(quote(fitted(treeless, newdata = test[1:5, ])), "kept no trees.*at new data.*`test` data"),
    list(quote(partial_dependence(treeless, "x1")), "kept no trees.*partial dependence"),
    list(quote(quick_fit(f, train, gaussian(), keep_trees = NA)), "`keep_trees` must be TRUE or FALSE"),
    list(quote(quick_fit(f, train, gaussian(), test = test[, c("x1", "f", "g")])),
         "Unknown variable\\(s\\).*`x2`")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse1(cs[[1]]))
  # nothing left to predict from at the training rows
  bare <- quick_fit(f, train, gaussian(), keep_trees = FALSE, keep_fitted = FALSE)
  expect_error(fitted(bare), "kept no trees.*at its training data")
  expect_equal(summary(bare)$parameters, summary(full)$parameters)
})

test_that("kept forests are handed over in place and counted until a full collection falls due", {
  # the count of memory R adopted from the sampler grows by the kept
  # forests (plus room for R's header and the last page of each), and not at
  # all for forests the fit drops
  adopted <- sylvanix_adopted_bytes()
  full <- quick_fit(f, train, gaussian())
  forests <- sum(vapply(full$chains, function(ch) 8 * length(ch$forest_flat), 0))
  grown <- sylvanix_adopted_bytes() - adopted
  expect_gte(grown, forests)
  expect_lte(grown, forests + length(full$chains) * 2 * 65536)
  adopted <- sylvanix_adopted_bytes()
  quick_fit(f, train, gaussian(), keep_trees = FALSE, test = test)
  expect_identical(sylvanix_adopted_bytes(), adopted)
  # a full collection before a fit once 64 MB more were adopted, then not
  # until as much again (or the data are large)
  old <- gc_state$adopted_at_collect
  withr::defer(gc_state$adopted_at_collect <- old)
  gc_state$adopted_at_collect <- adopted - adopted_collect_bytes + 1
  expect_false(full_gc_due(0))
  gc_state$adopted_at_collect <- adopted - adopted_collect_bytes
  expect_true(full_gc_due(0))
  expect_false(full_gc_due(0))
  expect_true(full_gc_due(full_gc_cells))
})

test_that("a predictor matrix fits the same model as the formula on its data frame", {
  X <- as.matrix(d[1:90, c("x1", "x2")])
  X[is.na(X)] <- 0
  y <- d$y_gauss[1:90]
  Xt <- as.matrix(d[91:100, c("x1", "x2")])
  Xt[is.na(Xt)] <- 0
  args <- list(num_trees = 10, chains = 1, warmup = 30, draws = 20, seed = 8, refresh = 0)
  by_formula <- do.call(sylvanix, c(list(y ~ x1 + x2, data.frame(y = y, X)), args))
  by_xy <- do.call(sylvanix_xy, c(list(X, y, x_test = Xt, keep_trees = FALSE), args))
  expect_equal(as.matrix(by_xy), as.matrix(by_formula))
  expect_equal(fitted(by_xy, newdata = Xt), fitted(by_formula, newdata = as.data.frame(Xt)))
  # sylvanix() forwards matrix calls, positional or named
  positional <- do.call(sylvanix, c(list(X, y), args))
  named <- do.call(sylvanix, c(list(x = unname(X), y = y), args))
  expect_equal(as.matrix(positional), as.matrix(by_formula))
  expect_identical(named$design$variables, c("x1", "x2"))
  expect_equal(fitted(positional, newdata = Xt[1:3, ]), fitted(by_formula, newdata = as.data.frame(Xt[1:3, ])))
  cases <- list(
    list(quote(sylvanix_xy(X, y[-1])), "`y` has 89 values but `x` has 90 rows"),
    list(quote(sylvanix_xy(y, y)), "`x` must be a matrix or a data frame"),
    list(quote(sylvanix_xy(X, y, data = d)), "builds `data`"),
    list(quote(fitted(positional, newdata = Xt[, 1, drop = FALSE])), "1 columns but the fit's `x` had 2"),
    list(quote(fitted(positional, newdata = `colnames<-`(Xt, c("a", "b")))), "columns must be those")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse1(cs[[1]]))
})

test_that("every method refuses arguments it would otherwise ignore", {
  fit <- quick_fit(y_gauss ~ x1 + (1 | g), d, gaussian())
  cases <- list(
    list(quote(predict(fit, type = "link")), "`type`.*use fitted\\(fit, type"),
    list(quote(predict(fit, interval = "prediction")), "`interval`.*choose them with `probs`"),
    list(quote(fitted(fit, data = d)), "Unknown argument\\(s\\): `data`. New data go in `newdata`"),
    list(quote(fitted(fit, probs = 2)), "`probs` must be probabilities"),
    list(quote(fitted(fit, type = "link", scale = "linear")), "either `type` or `scale`"),
    list(quote(posterior_epred(fit, type = "link")), "fitted\\(fit, type = , summary = FALSE\\)"),
    list(quote(posterior_predict(fit, draws = 5)), "`draws`.*is `ndraws`"),
    list(quote(posterior_linpred(fit, re.form = NA)), "Unknown argument\\(s\\): `re.form`"),
    list(quote(residuals(fit, type = "deviance")), "should be one of"),
    list(quote(residuals(fit, method = "x")), "should be one of"),
    list(quote(log_lik(fit, pointwise = TRUE)), "Unknown argument\\(s\\): `pointwise`"),
    list(quote(summary(fit, probs = 0.9)), "takes one interval's mass as `prob`"),
    list(quote(plot(fit, type = "trace")), "Unknown argument\\(s\\): `type`"),
    list(quote(pp_check(fit, type = "violin")), "`type` must be one of \"dens_overlay\""),
    list(quote(pp_check(fit, groups = "g")), "Unknown argument\\(s\\): `groups`"),
    list(quote(variable_importance(fit, sort = FALSE)), "Unknown argument\\(s\\): `sort`"),
    list(quote(partial_dependence(fit, "x1", points = 5)), "Unknown argument\\(s\\): `points`"),
    list(quote(ranef(fit, pars = "g")), "Unknown argument\\(s\\): `pars`"),
    list(quote(as.matrix(fit, pars = "sigma")), "Unknown argument\\(s\\): `pars`"),
    list(quote(bayes_R2(fit, newdata = d)), "Unknown argument\\(s\\): `newdata`"),
    list(quote(prior_summary(fit, all = TRUE)), "Unknown argument\\(s\\): `all`"),
    list(quote(nobs(fit, use.fallback = TRUE)), "Unknown argument\\(s\\): `use.fallback`")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse1(cs[[1]]))
})
