# Node pool, walks and fits of trees, hard routing of observations and the
# soft gate shapes.

test_that("walks list leaves and two-leaf branches left to right, and fits add leaf values", {
  X <- cbind(c(0.1, 0.2, 0.3, 0.6, 0.7, 0.8), c(0.9, 0.1, 0.8, 0.2, 0.7, 0.4))
  data <- tree_data(X)
  cases <- list(
    # pre-order: 0 root, 1 leaf, 2 branch, 3 leaf, 4 leaf
    list(spec = tree_split(0, 0.5, tree_leaf(1), tree_split(1, 0.5, tree_leaf(2), tree_leaf(3), group = 1), group = 0),
         leaves = c(1, 3, 4), branches = 2, counts = c(1, 1), params = c(1, 2, 3),
         fit = c(1, 1, 1, 2, 3, 2)),
    # pre-order: 0 root, 1 branch, 2, 3 leaves, 4 branch, 5, 6 leaves
    list(spec = tree_split(0, 0.5,
                           tree_split(1, 0.5, tree_leaf(-1), tree_leaf(-2), group = 1),
                           tree_split(1, 0.3, tree_leaf(4), tree_leaf(5), group = 1), group = 1),
         leaves = c(2, 3, 5, 6), branches = c(1, 4), counts = c(0, 3), params = c(-1, -2, 4, 5),
         fit = c(-2, -1, -2, 4, 5, 5))
  )
  row <- c(0.3, -1.7, 2.2, 1e-3, 5, -0.1)
  for (case in cases) {
    r <- load_harness("tree.cpp")$tree_walks(data, case$spec, row)
    expect_equal(r$leaves, case$leaves)
    expect_equal(r$not_grand_branches, case$branches)
    expect_equal(r$num_leaves, length(case$leaves))
    expect_equal(r$num_not_grand_branches, length(case$branches))
    expect_equal(r$counts, case$counts)
    expect_equal(r$leaf_params, case$params)
    expect_equal(as.vector(r$fit), case$fit)
    expect_equal(r$round_trip, row, tolerance = 1e-14)
  }
})

test_that("a soft tree's leaf weights of each observation sum to one", {
  set.seed(11)
  X <- matrix(runif(40), 20, 2)
  spec <- tree_split(0, 0.5, tree_split(1, 0.4, tree_leaf(1), tree_leaf(1)),
                     tree_split(1, 0.6, tree_leaf(1), tree_leaf(1)))
  row <- rnorm(20)
  r <- load_harness("tree.cpp")$tree_walks(tree_data(X, soft = TRUE, bandwidth = 0.2), spec, row)
  # Every share is far above the 1e-10 cut-off at this width, so nothing is lost.
  expect_equal(as.vector(r$fit), rep(1, 20), tolerance = 1e-12)
  expect_equal(r$round_trip, row, tolerance = 1e-14)
})

test_that("fits and split counts reject indices outside their vectors", {
  X <- matrix(c(0.1, 0.6, 0.7), 3, 1)
  spec <- tree_split(0, 0.5, group = 1)
  h <- load_harness("tree.cpp")
  data <- tree_data(X, group_map = matrix(1, 1, 2))
  expect_error(h$tree_index_errors(data, spec, 2, 2), "index out of bounds")
  expect_error(h$tree_index_errors(data, spec, 3, 1), "index out of bounds")
  expect_silent(h$tree_index_errors(data, spec, 3, 2))
})

test_that("pruned leaves go to the pool with their storage freed and are handed out again", {
  X <- matrix(c(0.2, 0.7, 0.4), 3, 1)
  r <- load_harness("tree.cpp")$tree_pool(tree_data(X), tree_split(0, 0.5))
  expect_equal(r$fresh, list(num_leaves = 1L, num_not_grand_branches = 0L,
                             leaves_is_root = TRUE, branches = 0L))
  expect_equal(r$branches_before, 1L)
  expect_true(r$branch_is_root)
  expect_true(r$root_leaf)
  expect_true(r$pool_empties)
  expect_true(r$storage_freed)
  expect_true(r$reused)
  expect_true(r$reset)
  # A node with two children (built from the emptied pool) is destroyed with
  # them when given back: nothing enters the pool.
  expect_equal(r$pool_after_subtree, 0L)
})

test_that("the pool keeps two spare nodes and destroys the rest", {
  X <- matrix(c(0.2, 0.7, 0.4, 0.1), 4, 1)
  spec <- tree_split(0, 0.5, left = tree_split(0, 0.3))
  expect_equal(load_harness("tree.cpp")$tree_pool_bound(tree_data(X), spec), c(2L, 2L))
})

test_that("observations are routed by the missing code and the level bits", {
  h <- load_harness("tree.cpp")
  x <- c(NaN, 0.2, 0.8, 0.5)
  codes <- c(-1L, 37L, 5L, 6L, 36L)
  num <- tree_data(matrix(x, ncol = 1))
  cat <- tree_data(matrix(0, length(codes), 1), Xcat = matrix(codes, ncol = 1))
  lv <- level_words(c(5, 37), 40)  # code 37 is bit 5 of word 1
  # `hard` marks the entries that route hard in a soft tree as well: missing
  # values, splits on missingness and categorical codes.
  cases <- list(
    list(data = num, rule = list(missing = 0), gate = c(1, 1, 0, 1), hard = 1),
    list(data = num, rule = list(missing = 1), gate = c(0, 1, 0, 1), hard = 1),
    list(data = num, rule = list(missing = 2), gate = c(1, 0, 0, 0), hard = 1:4),
    list(data = cat, rule = list(missing = 0, levels = lv), gate = c(1, 1, 1, 0, 0), hard = 1:5),
    list(data = cat, rule = list(missing = 1, levels = lv), gate = c(0, 1, 1, 0, 0), hard = 1:5),
    list(data = cat, rule = list(missing = 2, levels = lv), gate = c(1, 0, 0, 0, 0), hard = 1:5),
    # A level set shorter than the codes: codes beyond it go right.
    list(data = cat, rule = list(missing = 0, levels = level_words(5, 32)),
         gate = c(1, 0, 1, 0, 0), hard = 1:5)
  )
  for (case in cases) {
    spec <- c(list(var = 0, cut = 0.5, left = tree_leaf(), right = tree_leaf()), case$rule)
    r <- h$tree_gates(case$data, spec, "", 1)
    expect_identical(r$gate, case$gate)
    expect_identical(r$left_out, case$gate)
    expect_identical(r$right_out, 1 - case$gate)
    expect_equal(r$tree$support[[2]], which(case$gate == 1) - 1L)
    expect_equal(r$tree$support[[3]], which(case$gate == 0) - 1L)
    soft <- h$tree_gates(c(case$data, list(soft = TRUE, bandwidth = 0.1)), spec, "", 1)
    expect_identical(soft$gate[case$hard], case$gate[case$hard])
  }
})

test_that("soft gates split weight smoothly and drop negligible shares", {
  h <- load_harness("tree.cpp")
  X <- matrix(c(0.3, 0.5, 0.7, 0.5 - 4.055935661788187 * 0.1, 0.5 - 0.2), ncol = 1)
  spec <- tree_split(0, 0.5)
  # A vanishing logistic width acts as a hard cut except at the cut itself.
  r <- h$tree_gates(tree_data(X, soft = TRUE, bandwidth = 1e-12), spec, "", 1)
  expect_equal(r$gate, c(1, 0.5, 0, 1, 1))
  # The cubic gate is exactly 1 at its reach: full weight left, nothing right.
  r <- h$tree_gates(tree_data(X, soft = TRUE, gate = 1, bandwidth = 0.1), spec, "", 1)
  expect_identical(r$gate[4], 1)
  expect_false(3L %in% r$tree$support[[3]])
  expect_equal(r$left_out + r$right_out, rep(1, 5))
  expect_equal(r$tree$weights[[2]], r$left_out[r$left_out > 1e-10])
  # Weight 1.5e-10 halved at the cut falls below the cut-off in both children.
  r <- h$tree_gates(tree_data(X, soft = TRUE, bandwidth = 0.1), spec, "", 1.5e-10)
  expect_false(1L %in% c(r$tree$support[[2]], r$tree$support[[3]]))
  expect_equal(r$left_out[2], 7.5e-11)
})

test_that("a soft split shares weight exactly as the gate does, at the reach too", {
  # The split decides observations at or beyond a polynomial gate's reach by
  # comparison; the shares must still equal the gate's bit for bit, so the
  # grid straddles cut -/+ reach * width by a few ulps on either side.
  # Missing values, sent either way, sit among them.
  h <- load_harness("tree.cpp")
  set.seed(11)
  for (gate in 1:2) for (w in c(0.1, 0.037)) for (missing in 0:1) {
    q <- c(4.055935661788187, 4.797928400597175)[gate] * w
    near <- c(0.5 - q, 0.5 + q) + rep(-6:6, each = 2) * 2^-53
    X <- matrix(c(near, runif(40), 0.5), ncol = 1)
    X[c(3, 30, 67)] <- NaN
    r <- h$tree_gates(tree_data(X, soft = TRUE, gate = gate, bandwidth = w, has_na = 1L),
                      tree_split(0, 0.5, missing = missing), "", 1)
    expect_identical(r$left_out, r$gate, info = paste(gate, w))
    expect_identical(r$gate[c(3, 30, 67)], rep(1 - missing, 3))
    expect_true(all(r$gate[X > 0.5 + q] == 0, na.rm = TRUE) &&
                all(r$gate[X < 0.5 - q] == 1, na.rm = TRUE))
  }
})

test_that("gate shapes match their closed forms, are symmetric and reach 0 and 1", {
  h <- load_harness("tree.cpp")
  d <- c(-5, -0.7, -0.05, 0, 1e-3, 0.3, 2)
  w <- 0.25
  smooth <- function(t) pmin(pmax(t, 0), 1)
  t3 <- smooth(0.5 + d * 0.5 / (4.055935661788187 * w))
  t5 <- smooth(0.5 + d * 0.5 / (4.797928400597175 * w))
  expected <- list(plogis(d / w), t3^2 * (3 - 2 * t3), t5^3 * ((6 * t5 - 15) * t5 + 10))
  for (shape in 0:2) {
    g <- h$gate_shapes(shape, d, w)
    expect_equal(g, expected[[shape + 1]], tolerance = 1e-14)
    expect_equal(g + h$gate_shapes(shape, -d, w), rep(1, length(d)), tolerance = 1e-15)
    expect_identical(h$gate_shapes(shape, 0, 0), 0.5)
  }
  expect_identical(h$gate_shapes(7, d, w), h$gate_shapes(2, d, w))
  expect_identical(h$gate_shapes(1, c(-1, 1) * 4.055935661788187 * w, w), c(0, 1))
  expect_identical(h$gate_shapes(2, c(-1, 1) * 4.797928400597175 * w, w), c(0, 1))
  expect_identical(h$gate_shapes(0, c(-800, 800), 1), c(0, 1))
})
