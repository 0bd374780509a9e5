# The fit's result list and its stored forests, read back by prediction.

result_data <- function(n = 60, p = 3) {
  set.seed(31)
  X <- matrix(runif(n * p), n, p)
  list(X = X, y = 2 * X[, 1] - X[, 2] + rnorm(n, 0, 0.3))
}

ctl <- function(...) {
  utils::modifyList(fit_control(num_trees = 8L, num_burn = 30L, num_draws = 15L), list(...))
}

test_that("the result list holds its elements in order, conditional ones only when due", {
  d <- result_data()
  fit <- call_fit(d$X, d$y, ctl())
  expect_identical(names(fit), c("eta", "counts", "sigma_mu", "bandwidth", "loglik",
                                 "forest_flat", "tree_start", "augmented", "num_forest",
                                 "num_trees", "aux", "aux_names"))
  expect_identical(fit$aux_names, "sigma")
  expect_identical(fit$num_forest, 1L)
  expect_identical(fit$num_trees, 8L)
  expect_identical(dim(fit$counts[[1]]), c(15L, 3L))
  # split counts agree with the internal records of the stored trees
  per_draw <- vapply(split(seq_len(8 * 15), rep(1:15, each = 8)), function(j) {
    st <- stored_trees(fit$forest_flat, fit$tree_start[c(j, max(j) + 1)])
    sum(st$leaves - 1)
  }, 1)
  expect_equal(unname(rowSums(fit$counts[[1]])), unname(per_draw))

  ranef <- list(list(label = "g", levels = rep(0:2, 20), num_levels = 3L))
  fit <- call_fit(d$X, d$y, ctl(), ranef = ranef)
  expect_identical(tail(names(fit), 2), c("ranef", "tau"))
  expect_identical(dim(fit$ranef[[1]]), c(15L, 3L))
  expect_identical(dim(fit$tau[[1]]), c(15L, 1L))

  fit <- call_fit(d$X, d$y, ctl(K = 2, num_trees = c(4L, 4L), sigma_mu = c(0.2, 0.2)),
                  family = "gaussian_ls", spec = list())
  expect_false(any(c("aux", "aux_names", "mixture_flat", "mixture_start") %in% names(fit)))
  expect_length(fit$eta, 2)
  expect_identical(length(fit$tree_start), 1L + 15L * 8L)
})

test_that("no kept draws give empty stores", {
  d <- result_data()
  fit <- call_fit(d$X, d$y, ctl(num_draws = 0L))
  expect_identical(dim(fit$eta[[1]]), c(0L, 60L))
  expect_identical(dim(fit$sigma_mu), c(0L, 1L))
  expect_identical(dim(fit$bandwidth), c(0L, 8L))
  expect_identical(fit$forest_flat, numeric(0))
  expect_identical(fit$tree_start, 0L)
  expect_false("mixture_flat" %in% names(fit))
})

test_that("trees that never split store one leaf record each", {
  d <- result_data()
  fit <- call_fit(d$X, d$y, ctl(gamma = 0, num_draws = 4L))
  expect_identical(diff(fit$tree_start), rep(6L, 32))
  recs <- matrix(fit$forest_flat, nrow = 6)
  expect_true(all(recs[c(1, 2, 3, 4, 6), ] == c(1, 0, 0, 0, 0)))
  # every observation gets the sum of the forest's leaf values
  sums <- colSums(matrix(recs[5, ], nrow = 8))
  expect_equal(fit$eta[[1]], matrix(sums, 4, 60), tolerance = 1e-12)
  expect_true(all(fit$counts[[1]] == 0))
})

test_that("prediction from the stored forests reproduces every kept draw", {
  d <- result_data()
  n <- nrow(d$X)
  groups <- rep(0:4, length.out = n)
  ranef <- list(list(label = "g", levels = groups, num_levels = 5L))
  offset <- matrix(seq(-1, 1, length.out = n), 1, n)
  cases <- list(
    list(soft = FALSE, gate = 1L),
    list(soft = TRUE, gate = 0L),
    list(soft = TRUE, gate = 1L),
    list(soft = TRUE, gate = 2L),
    list(soft = TRUE, gate = 1L, with_leaves = TRUE),
    list(soft = TRUE, gate = 1L, joint = TRUE),
    list(soft = FALSE, gate = 1L, any_node = TRUE),
    list(soft = TRUE, gate = 1L, any_node = TRUE)
  )
  for (cs in cases) {
    set.seed(7)
    fit <- call_fit(d$X, d$y, ctl(soft = cs$soft, gate = cs$gate, update_bandwidth = TRUE,
                                  bandwidth_every = 2,
                                  bandwidth_with_leaves = isTRUE(cs$with_leaves),
                                  joint_leaves = isTRUE(cs$joint),
                                  change_any_node = isTRUE(cs$any_node)),
                    offset = offset, ranef = ranef)
    if (cs$soft) expect_gt(length(unique(c(fit$bandwidth))), 1)
    pred <- predict_fit(fit, d$X, soft = cs$soft, gate = cs$gate)[[1]]
    effects <- fit$ranef[[1]][, groups + 1]
    rebuilt <- pred + matrix(offset, nrow(pred), n, byrow = TRUE) + effects
    expect_equal(rebuilt, fit$eta[[1]], tolerance = 1e-10, info = paste(cs$soft, cs$gate))
  }
})

test_that("forests stored across many growths of the store are read back whole", {
  # about 1.5 million values: the native store grows (and may move) several
  # times before R adopts it as the vector, so records written on either
  # side of a growth and the placement after R's header are exercised
  d <- result_data()
  set.seed(3)
  fit <- call_fit(d$X, d$y, ctl(num_trees = 50L, num_burn = 10L, num_draws = 2000L))
  expect_gt(length(fit$forest_flat), 3 * 2^19)
  expect_identical(fit$tree_start[length(fit$tree_start)], length(fit$forest_flat))
  pred <- predict_fit(fit, d$X, soft = FALSE, gate = 1L)[[1]]
  expect_equal(pred, fit$eta[[1]], tolerance = 1e-10)
})

test_that("two forests and categorical rules are stored and read back", {
  set.seed(41)
  n <- 200
  X <- matrix(runif(n * 2), n, 2)
  Xcat <- matrix(sample(0:39, n, replace = TRUE), n, 1)
  Xcat[1:5, 1] <- -1L
  y <- ifelse(Xcat[, 1] %% 3 == 0, 2, -1) + X[, 1] + rnorm(n, 0, 0.3)
  # groups: columns 0 and 1 of X (numeric) and column 0 of Xcat (40 levels)
  groups <- list(i = 0:1, p = c(0L, 1L, 2L, 2L), x = c(1, 1), Dim = c(2L, 3L))
  fit <- call_fit(X, y, ctl(K = 2, num_trees = c(10L, 5L), sigma_mu = c(0.3, 0.1)),
                  family = "gaussian_ls", spec = list(), group_map = groups, Xcat = Xcat,
                  cat_column = c(0L, 0L, 0L), num_levels = c(0L, 0L, 40L))
  expect_gt(sum(fit$counts[[1]][, 3]), 0)
  # every categorical record has two words holding levels of 0..39
  flat <- fit$forest_flat
  p <- 1
  words <- list()
  while (p <= length(flat)) {
    w <- flat[p + 5]
    if (flat[p] < 0.5 && w > 0) words[[length(words) + 1]] <- c(w, flat[p + 6:7])
    p <- p + 6 + w
  }
  words <- do.call(rbind, words)
  expect_gt(nrow(words), 0)
  expect_true(all(words[, 1] == 2))
  # levels 32..39 live in the low 8 bits of the second word
  expect_true(all(words == floor(words)) && all(words >= 0) && all(words[, 2] < 2^32) &&
                all(words[, 3] < 2^8) && all(words[, 2] + words[, 3] > 0))
  pred <- predict_fit(fit, X, soft = FALSE, Xcat = Xcat)
  expect_length(pred, 2)
  expect_equal(pred[[1]], fit$eta[[1]], tolerance = 1e-10)
  expect_equal(pred[[2]], fit$eta[[2]], tolerance = 1e-10)
})
