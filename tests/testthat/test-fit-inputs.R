# Checks the fit routine makes on its arguments and control list before the
# first sweep.

small_data <- function(n = 30, p = 3) {
  set.seed(11)
  X <- matrix(runif(n * p), n, p)
  list(X = X, y = X[, 1] + rnorm(n, 0, 0.1))
}

quick <- function(K = 1, ...) {
  utils::modifyList(fit_control(K = K, num_trees = rep(3L, K), num_burn = 2L, num_draws = 2L),
                    list(...))
}

test_that("bad inputs stop with their messages", {
  d <- small_data()
  X <- d$X
  y <- d$y
  ls_spec <- list()
  two <- function(...) quick(K = 2, ...)
  masks <- cbind(c(1, 1, 0), c(1, 0, 1))
  Xcat <- matrix(c(0L, 1L, 2L), 30, 1)
  cat_groups <- list(i = 0L, p = c(0L, 1L, 1L), x = 1, Dim = c(3L, 2L))
  cases <- list(
    # the has_na check runs before the family is built
    list(quote(call_fit(X, y, family = "nonesuch", has_na = c(0L, 0L))),
         "`has_na` must have one value per column of `X`."),
    list(quote(call_fit(X, y, offset = matrix(0, 1, 29))),
         "`offset` must be a 1 by 30 matrix."),
    # a response shorter than `X` once crashed an augmented family's sweep
    list(quote(call_fit(X, numeric(0), family = "ordinal", link = "logit",
                        spec = list(update_cuts = TRUE, cuts = c(-0.4, 0.5), num_cat = 3L),
                        w = rep(1, 30), control = fit_control(augment = "ordinal"))),
         "`y` and `w` must have one value per row of `X` (30)."),
    list(quote(call_fit(X, y, w = rep(1, 29))),
         "`y` and `w` must have one value per row of `X` (30)."),
    list(quote(call_fit(X, y, quick(num_trees = c(3L, 3L)), K = 1)),
         "`control$num_trees` must have one value per additive predictor (1)."),
    list(quote(call_fit(X, y, quick(sigma_mu = c(1, 1)))),
         "`control$sigma_mu` must have one value per additive predictor (1)."),
    list(quote(call_fit(X, y, quick(split_prior = matrix(1, 3, 2)))),
         "`control$split_prior` must have one column per forest (1)."),
    list(quote(call_fit(X, y, quick(split_mask = matrix(1, 3, 3)))),
         "`control$split_mask` must have one column per forest (1)."),
    list(quote(call_fit(X, y, quick(num_burn = NULL))),
         "Index out of bounds: [index='num_burn']."),
    list(quote(call_fit(X, y, quick(update_tau = NULL))),
         "Index out of bounds: [index='update_tau']."),
    list(quote(call_fit(X, y, quick(num_burn = c(1L, 2L)))),
         "Expecting a single value: [extent=2]."),
    list(quote(call_fit(X, y, quick(augment = 1))),
         "Expecting a string vector: [type=double; required=STRSXP]."),
    list(quote(call_fit(X, y, two(num_trees = c(50L, 20L), share_forests = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_forests` needs every forest to have the same number of trees, because the trees are shared, but forest 2 has 20 and forest 1 has 50."),
    list(quote(call_fit(X, y, two(gamma = c(0.95, 0.9), share_forests = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_forests` needs every forest to have the same `gamma` and `beta`, because one topology has one prior over its shape, but forest 2 and forest 1 differ."),
    list(quote(call_fit(X, y, two(beta = c(2, NaN), share_forests = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_forests` needs every forest to have the same `gamma` and `beta`, because one topology has one prior over its shape, but forest 2 and forest 1 differ."),
    list(quote(call_fit(X, y, two(update_s = c(TRUE, FALSE), share_forests = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_forests` needs every forest to have the same `sparsity` setting, because one topology draws its rules from one set of splitting proportions, but forest 2 and forest 1 differ."),
    list(quote(call_fit(X, y, two(bandwidth = c(0.1, 0.2), share_forests = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_forests` needs every forest to have the same `bandwidth` settings, because a gate's width decides how the shared support divides, but forest 2 and forest 1 differ."),
    list(quote(call_fit(X, y, two(split_mask = masks, share_forests = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_forests` needs every forest to be able to split on the same predictors, and forest 2 cannot split on what forest 1 can. Give every additive predictor the same formula, or leave `share_forests` off."),
    list(quote(call_fit(X, y, two(split_mask = masks, update_s = TRUE, share_sparsity = TRUE),
                        family = "gaussian_ls", spec = ls_spec)),
         "`share_sparsity` needs the forests that share to be able to split on the same predictors, and forest 2 cannot split on what forest 1 can. Give every additive predictor the same formula, or leave `share_sparsity` off."),
    # a categorical code at or above its group's level count
    list(quote(call_fit(X, y, group_map = cat_groups, Xcat = Xcat, cat_column = c(0L, 0L),
                        num_levels = c(0L, 2L))),
         "column 1 of `Xcat` holds level code 2, but its group has only 2 levels (codes 0 to 1)."),
    list(quote(call_fit(X, y, group_map = cat_groups, Xcat = Xcat, cat_column = c(0L, 1L),
                        num_levels = c(0L, 3L))),
         "`cat_column` names column 2 of `Xcat`, which has 1 columns."),
    # a damaged group map would be read past its ends
    list(quote(call_fit(X, y, group_map = list(i = 0:2, p = c(0L, 1L, 2L, 9L), x = c(1, 1, 1),
                                               Dim = c(3L, 3L)))),
         "`group_map` is not a valid sparse matrix: its column pointers do not span its values."),
    list(quote(call_fit(X, y, group_map = list(i = c(0L, 1L, 7L), p = 0:3, x = c(1, 1, 1),
                                               Dim = c(8L, 3L)))),
         "`group_map` names column 8 of `X`, which has only 3 columns."),
    list(quote(call_fit(X, y, group_map = list(i = 0:2, p = 0:2, x = c(1, 1, 1),
                                               Dim = c(3L, 3L)))),
         "SpMat::SpMat(): number of column pointers is not equal to n_cols+1"),
    list(quote(call_fit(X, y, ranef = list(list(label = 1, levels = rep(0L, 30), num_levels = 1L)))),
         "Expecting a single string value: [type=double; extent=1].")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]])[1])
  }
})

test_that("optional and per-forest settings take their documented forms", {
  d <- small_data()
  run <- function(control, ...) {
    set.seed(5)
    call_fit(d$X, d$y, control, ...)
  }
  base <- run(quick())
  # a NULL split_mask is no mask; progress that is no function is ignored
  null_mask <- quick()
  null_mask["split_mask"] <- list(NULL)
  expect_identical(run(null_mask), base)
  expect_identical(run(quick(progress = 3, progress_ticks = 100L)), base)
  # a progress function without ticks is never called
  called <- 0
  expect_identical(run(quick(progress = function() called <<- called + 1)), base)
  expect_identical(called, 0)
  # share_forests with one free forest, share_sparsity with one forest: off
  expect_identical(run(quick(share_forests = TRUE, share_sparsity = TRUE)), base)

  # per-forest values: a length-1 value serves both forests, length K each its own
  ls <- function(...) run(quick(K = 2, update_sigma_mu = FALSE, ...), family = "gaussian_ls",
                          spec = list())
  fit <- ls(sigma_mu = c(0.3, 0.2), gamma = c(0.95, 0))
  expect_identical(unique(fit$sigma_mu[, 1]), 0.3)
  expect_identical(unique(fit$sigma_mu[, 2]), 0.2)
  expect_true(all(fit$counts[[2]] == 0) && sum(fit$counts[[1]]) > 0)
  expect_false("aux" %in% names(fit))
  fit <- ls(sigma_mu = c(0.3, 0.2), gamma = 0.95)
  expect_true(sum(fit$counts[[2]]) > 0)
})
