# Supports: how a rule splits its node's observations between the children,
# and saving, restoring, rebuilding, mirroring and copying a tree's supports.

support_data <- function(soft, n = 300) {
  set.seed(21)
  X <- matrix(runif(3 * n), n, 3)
  X[sample(n, n / 10), 1] <- NaN
  codes <- matrix(sample(-1:3, n, replace = TRUE), n, 1)
  # groups 0-2 are the numeric columns, group 3 the categorical column
  map <- cbind(diag(3), c(1, 0, 0))
  tree_data(X, map, has_na = c(1L, 0L, 0L), Xcat = codes, cat_column = rep(0L, 4),
            num_levels = c(0L, 0L, 0L, 4L), soft = soft, bandwidth = 0.05)
}

# Left share of observation i (0-based) under the rule of dumped node k,
# written from the routing table independently of the C++ code.
left_share <- function(data, tree, k, i) {
  if (length(tree$levels[[k]])) {
    code <- data$Xcat[i + 1, tree$var[k] + 1]
    if (code < 0) return(as.numeric(tree$missing[k] != 1))
    return(as.numeric(tree$missing[k] != 2 && code %in% word_codes(tree$levels[[k]])))
  }
  x <- data$X[i + 1, tree$var[k] + 1]
  if (is.nan(x)) return(as.numeric(tree$missing[k] != 1))
  if (tree$missing[k] == 2) return(0)
  if (!isTRUE(data$soft)) return(as.numeric(x <= tree$cut[k]))
  plogis((tree$cut[k] - x) / data$bandwidth)
}

test_that("children's supports split the parent's by its rule, in order", {
  for (soft in c(FALSE, TRUE)) {
    data <- support_data(soft)
    set.seed(4)
    tree <- load_harness("tree.cpp")$grow_tree(data, 30)
    internal <- which(!tree$leaf)
    expect_gt(length(internal), 25)
    expect_true(tree$parent[1] < 0 && length(tree$weights[[1]]) == 0)
    expect_true(any(lengths(tree$levels) > 0) && any(tree$missing > 0))
    for (k in internal) {
      kids <- which(tree$parent == k - 1)
      parent <- tree$support[[k]]
      # A root stores no weights: every observation reaches it whole.
      w <- if (soft && k != 1) tree$weights[[k]] else rep(1, length(parent))
      share <- vapply(parent, function(i) left_share(data, tree, k, i), numeric(1)) * w
      for (side in 1:2) {
        part <- if (side == 1) share else w - share
        kid <- kids[side]
        keep <- if (soft) part > 1e-10 else part == 1
        expect_identical(tree$support[[kid]], parent[keep])
        if (soft) {
          expect_equal(tree$weights[[kid]], part[keep], tolerance = 1e-12)
        } else {
          expect_length(tree$weights[[kid]], 0)
        }
      }
      if (!soft) expect_setequal(c(tree$support[[kids[1]]], tree$support[[kids[2]]]), parent)
      expect_false(is.unsorted(parent, strictly = TRUE))
    }
  }
})

test_that("a birth writes the per-entry shares it splits by", {
  h <- load_harness("tree.cpp")
  for (soft in c(FALSE, TRUE)) {
    set.seed(9)
    r <- h$birth_shares(support_data(soft))
    if (!soft) {
      expect_true(all(r$left_out %in% c(0, 1)))
      expect_equal(r$tree$support[[2]], which(r$left_out == 1) - 1L)
    }
    expect_equal(r$left_out + r$right_out, rep(1, 300), tolerance = 1e-15)
    # a second birth on the now internal root changes nothing
    expect_true(r$pool_unchanged)
    expect_identical(r$tree$leaf, c(FALSE, TRUE, TRUE))
  }
})

test_that("supports survive being held aside, rebuilt and swapped back bit for bit, and mirror across trees", {
  h <- load_harness("tree.cpp")
  for (soft in c(FALSE, TRUE)) {
    set.seed(6)
    r <- h$support_round_trip(support_data(soft), 20, 0.3)
    internal <- sum(!r$before$leaf)
    expect_equal(r$saved, 2 * internal)
    expect_equal(r$positions, 2 * internal)
    if (soft) expect_false(identical(r$rebuilt$weights, r$before$weights))
    expect_identical(r$restored, r$before)
    expect_identical(r$mirrored, r$before)
    expect_identical(r$twin_after_change, r$after_change)
    expect_false(identical(r$after_change, r$before))
    expect_identical(r$copied$support, r$source$support)
    expect_identical(r$copied$weights, r$source$weights)
  }
})
