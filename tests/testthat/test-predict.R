# Prediction and variable use from hand-made stored forests.

test_that("numeric rules route missing and observed values by their missing code", {
  X <- matrix(c(0.3, 0.7, NaN), ncol = 1)
  cases <- list(
    list(missing = 0, expected = c(1, 2, 1)),
    list(missing = 1, expected = c(1, 2, 2)),
    list(missing = 2, expected = c(2, 2, 1))  # observed values all go right
  )
  for (cs in cases) {
    tree <- rec_num(0, 0.5, rec_leaf(1), rec_leaf(2), missing = cs$missing)
    ch <- chain(list(tree))
    # A soft cubic gate of width 0.01 reaches 0 and 1 well before 0.3 and 0.7,
    # so it routes these rows exactly like the hard rule.
    for (soft in c(FALSE, TRUE)) {
      out <- call_predict(X, ch$forest_flat, ch$tree_start, 1L, 1L,
                          bandwidth = matrix(0.01), soft = soft, gate = 1L)
      expect_equal(drop(out[[1]]), cs$expected, info = paste(cs$missing, soft))
    }
  }
})

test_that("categorical rules test the code's bit in its level word", {
  Xcat <- matrix(c(0L, 40L, 33L, 1L, -1L), ncol = 1)
  X <- matrix(0, 5, 0)
  cases <- list(
    list(missing = 0, expected = c(1, 1, 2, 2, 1)),
    list(missing = 1, expected = c(1, 1, 2, 2, 2)),
    list(missing = 2, expected = c(2, 2, 2, 2, 1))
  )
  for (cs in cases) {
    # levels 0 and 40 go left: words 1 and 2^8
    tree <- rec_cat(0, c(0, 40), 41, rec_leaf(1), rec_leaf(2), missing = cs$missing)
    expect_equal(tree[7:8], c(1, 256))
    ch <- chain(list(tree))
    for (soft in c(FALSE, TRUE)) {
      out <- call_predict(X, ch$forest_flat, ch$tree_start, 1L, 1L, soft = soft, Xcat = Xcat)
      expect_equal(drop(out[[1]]), cs$expected, info = paste(cs$missing, soft))
    }
  }
})

test_that("soft gates give the shares of their shapes", {
  # left leaf 1, right leaf 0: the prediction is the left share u
  ch <- chain(list(rec_num(0, 0.5, rec_leaf(1), rec_leaf(0))))
  h <- 0.05
  C1 <- 4.055935661788187
  C2 <- 4.797928400597175
  cases <- list(
    list(gate = 1L, d = 0, u = 0.5),
    list(gate = 1L, d = 0.5 * C1 * h, u = 0.84375),           # z = 0.75
    list(gate = 1L, d = -C1 * h, u = 0),                      # exactly 0
    list(gate = 1L, d = C1 * h * 1.01, u = 1),
    list(gate = 2L, d = 0.5 * C2 * h, u = 0.896484375),       # z = 0.75
    list(gate = 2L, d = -C2 * h, u = 0),
    list(gate = 0L, d = h * log(3), u = 0.75),
    list(gate = 0L, d = -h * log(3), u = 0.25)
  )
  for (cs in cases) {
    X <- matrix(0.5 - cs$d, 1, 1)
    out <- call_predict(X, ch$forest_flat, ch$tree_start, 1L, 1L,
                        bandwidth = matrix(h), soft = TRUE, gate = cs$gate)
    expect_equal(out[[1]][1, 1], cs$u, tolerance = 1e-12, info = paste(cs$gate, cs$d))
  }
  # exact zero share beyond the polynomial gates' reach
  X <- matrix(0.5 + 1.001 * C1 * h, 1, 1)
  out <- call_predict(X, ch$forest_flat, ch$tree_start, 1L, 1L,
                      bandwidth = matrix(h), soft = TRUE, gate = 1L)
  expect_identical(out[[1]][1, 1], 0)
  # a very narrow logistic gate is the hard split, without NaN from inf/inf
  X <- matrix(c(0.49, 0.51), ncol = 1)
  out <- call_predict(X, ch$forest_flat, ch$tree_start, 1L, 1L,
                      bandwidth = matrix(1e-300), soft = TRUE, gate = 0L)
  expect_identical(drop(out[[1]]), c(1, 0))
})

# The definition of a stored tree's output: a recursive walk over every node,
# the left share u of the weight a going left and 1 - u right. Returns the
# sum and the position past the subtree.
reference_walk <- function(flat, p, x, code, a, h, soft, gate) {
  words <- flat[p + 6]
  at <- p + 6 + words
  if (flat[p + 1] > 0.5) return(list(sum = flat[p + 5] * a, p = at))
  v <- flat[p + 2] + 1
  miss <- flat[p + 4]
  cut <- flat[p + 3]
  u <- if (words >= 1) {
    c <- code[v]
    if (c < 0) as.numeric(miss != 1) else if (miss == 2) 0
    else (flat[p + 7 + c %/% 32] %/% 2^(c %% 32)) %% 2
  } else if (is.nan(x[v])) {
    as.numeric(miss != 1)
  } else if (miss == 2) {
    0
  } else if (!soft) {
    as.numeric(x[v] <= cut)
  } else if (gate == 0) {
    plogis((cut - x[v]) / h)
  } else {
    reach <- if (gate == 1) 4.055935661788187 else 4.797928400597175
    z <- min(max(0.5 + (cut - x[v]) * (0.5 / (reach * h)), 0), 1)
    if (gate == 1) z * z * (3 - 2 * z) else z^3 * ((6 * z - 15) * z + 10)
  }
  left <- reference_walk(flat, at, x, code, a * u, h, soft, gate)
  right <- reference_walk(flat, left$p, x, code, a * (1 - u), h, soft, gate)
  list(sum = left$sum + right$sum, p = right$p)
}

random_tree <- function(depth, p, q, L) {
  if (depth == 0 || runif(1) < 0.25) return(rec_leaf(round(rnorm(1), 2)))
  missing <- sample(0:2, 1, prob = c(0.45, 0.45, 0.1))
  left <- random_tree(depth - 1, p, q, L)
  right <- random_tree(depth - 1, p, q, L)
  if (runif(1) < 0.3) {
    rec_cat(sample(q, 1) - 1, which(runif(L) < 0.5) - 1, L, left, right, missing)
  } else {
    rec_num(sample(p, 1) - 1, runif(1), left, right, missing)
  }
}

test_that("hard and soft walks give the recursive sum over every node", {
  set.seed(11)
  n <- 260  # the rows go in blocks of 256: one whole block and a partial one
  X <- matrix(runif(n * 3), n, 3)
  X[sample(length(X), 12)] <- NaN
  Xcat <- matrix(sample(-1:39, n * 2, TRUE), n, 2)  # 40 levels: two level words
  trees <- lapply(1:12, function(i) random_tree(6, 3, 2, 40))
  ch <- chain(trees)
  # widths from hard-like to wide, so that some gates saturate and some do not
  bandwidth <- matrix(c(1e-4, 0.02, 0.3), 4, 3, byrow = TRUE)
  for (soft in c(FALSE, TRUE)) for (gate in 0:2) {
    if (!soft && gate > 0) next
    out <- call_predict(X, ch$forest_flat, ch$tree_start, 3L, 4L, bandwidth = bandwidth,
                        soft = soft, gate = gate, Xcat = Xcat)[[1]]
    ref <- matrix(0, 4, n)
    for (d in 1:4) for (t in 1:3) {
      j <- (d - 1) * 3 + t
      for (r in seq_len(n)) {
        ref[d, r] <- ref[d, r] + reference_walk(ch$forest_flat, ch$tree_start[j], X[r, ],
                                                Xcat[r, ], 1, bandwidth[d, t], soft, gate)$sum
      }
    }
    expect_equal(out, ref, tolerance = 1e-13, info = paste(soft, gate))
  }
})

test_that("draws, forests and masks select the stored trees", {
  # 3 draws, forests of 2 and 1 single-leaf trees: tree (d, f, t) has value
  # 100 d + 10 f + t
  trees <- list()
  for (d in 0:2) for (f in 0:1) for (t in seq_len(2 - f) - 1) {
    trees[[length(trees) + 1]] <- rec_leaf(100 * d + 10 * f + t)
  }
  ch <- chain(trees)
  X <- matrix(0, 2, 1)
  out <- call_predict(X, ch$forest_flat, ch$tree_start, c(2L, 1L), 3L, iterations = c(2L, 0L))
  expect_equal(out[[1]], matrix(c(401, 1), 2, 2))
  expect_equal(out[[2]], matrix(c(210, 10), 2, 2))
  mask <- rep(1L, 9)
  mask[1] <- 0L  # draw 0, forest 0, tree 0
  out <- call_predict(X, ch$forest_flat, ch$tree_start, c(2L, 1L), 3L,
                      iterations = 0L, tree_mask = mask)
  expect_equal(out[[1]][1, ], c(1, 1))
  out <- call_predict(X, ch$forest_flat, ch$tree_start, c(2L, 1L), 3L, tree_mask = rep(0L, 9))
  expect_true(all(out[[1]] == 0) && all(out[[2]] == 0))
})

test_that("a very deep stored tree is walked without exhausting the stack", {
  depth <- 200000
  # a left spine: internal nodes on column 0 with cut 1, each right child a leaf
  internal <- c(0, 0, 1, 0, 0, 0)
  # pre-order: all spine nodes, then the deepest left leaf, then the right leaves
  flat <- c(rep(internal, depth), rec_leaf(7), rep(rec_leaf(-1), depth))
  X <- matrix(c(0.5, 2), ncol = 1)
  out <- call_predict(X, flat, c(0L, length(flat)), 1L, 1L)
  expect_equal(drop(out[[1]]), c(7, -1))
  # soft, with gates narrow enough to send each row wholly one way
  out <- call_predict(X, flat, c(0L, length(flat)), 1L, 1L, bandwidth = matrix(1e-4),
                      soft = TRUE, gate = 1L)
  expect_equal(drop(out[[1]]), c(7, -1))
  expect_identical(call_tree_uses(flat, c(0L, length(flat)), 1L, 1L, vars = 0L), TRUE)
})

test_that("damaged stored forests and bad arguments stop with clear messages", {
  good <- chain(list(rec_num(0, 0.5, rec_leaf(1), rec_leaf(2)), rec_leaf(3)))
  X <- matrix(0.2, 1, 1)
  run <- function(flat = good$forest_flat, start = good$tree_start, num_trees = 1L,
                  draws = 2L, ...) {
    call_predict(X, flat, start, num_trees, draws, ...)
  }
  cases <- list(
    list(quote(sylvanix_call("predict", X, good$forest_flat, good$tree_start,
                             matrix(0.1, 2, 2), 1L, c(1L, 1L), 1L, FALSE, 1L, 0L,
                             matrix(0L, 1, 0), integer(0))),
         "`num_trees` must have one value per forest."),
    list(quote(call_predict(X, good$forest_flat, good$tree_start, 1L, 2L, tree_mask = 1L)),
         "`tree_mask` must have one entry per stored tree."),
    list(quote(run(iterations = 2L)), "`iterations` must index the saved draws."),
    list(quote(run(iterations = -1L)), "`iterations` must index the saved draws."),
    list(quote(run(start = 0L)), "`tree_start` is shorter than the stored chain implies."),
    list(quote(run(start = c(0L, 1000L, 1006L))), "outside `forest_flat`"),
    list(quote(run(start = c(0L, -6L, 6L))), "outside `forest_flat`"),
    list(quote(run(flat = good$forest_flat[1:20])), "runs past its end"),
    list(quote(run(flat = replace(good$forest_flat, 6, -3))), "runs past its end"),
    list(quote(run(flat = replace(good$forest_flat, 6, 1e300))), "runs past its end"),
    list(quote(run(flat = replace(good$forest_flat, 7, 0))), "runs past its end"),
    list(quote(call_predict(matrix(0, 1, 0), good$forest_flat, good$tree_start, 1L, 2L)),
         "Mat::operator(): index out of bounds"),
    list(quote(call_predict(X, good$forest_flat, good$tree_start, 1L, 2L,
                            bandwidth = matrix(0.1, 1, 1))),
         "Mat::operator(): index out of bounds")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  }
  # the end entry of tree_start is no tree's start
  expect_error(run(num_trees = 1L, draws = 3L), "outside `forest_flat`", fixed = TRUE)
})

test_that("a level code beyond a stored rule's words is an error", {
  ch <- chain(list(rec_cat(0, 1, 3, rec_leaf(1), rec_leaf(2))))
  expect_error(call_predict(matrix(0, 1, 0), ch$forest_flat, ch$tree_start, 1L, 1L,
                            Xcat = matrix(32L, 1, 1)),
               "column 1 of `Xcat` holds level code 32", fixed = TRUE)
  # codes inside the word but above the fitted levels simply go right
  out <- call_predict(matrix(0, 1, 0), ch$forest_flat, ch$tree_start, 1L, 1L,
                      Xcat = matrix(5L, 1, 1))
  expect_equal(out[[1]][1, 1], 2)
})

test_that("tree_uses flags trees by the columns their rules read", {
  trees <- list(
    rec_leaf(0),
    rec_num(3, 0.5, rec_leaf(0), rec_leaf(1)),
    rec_cat(3, 0, 2, rec_leaf(0), rec_leaf(1)),
    rec_num(1, 0.5, rec_leaf(0), rec_num(3, 0.2, rec_leaf(0), rec_leaf(1)))
  )
  ch <- chain(trees)
  uses <- function(vars, cat_vars = integer(0), start = ch$tree_start) {
    call_tree_uses(ch$forest_flat, start, 2L, 2L, vars, cat_vars)
  }
  expect_identical(uses(3L), c(FALSE, TRUE, FALSE, TRUE))
  expect_identical(uses(integer(0), 3L), c(FALSE, FALSE, TRUE, FALSE))
  expect_identical(uses(c(-1L, 1L)), c(FALSE, FALSE, FALSE, TRUE))
  expect_identical(uses(-1L, -1L), rep(FALSE, 4))
  # D*S entries suffice (the fit's D*S + 1 is the normal case); one fewer fails
  expect_identical(uses(3L, start = ch$tree_start[1:4]), c(FALSE, TRUE, FALSE, TRUE))
  expect_error(uses(3L, start = ch$tree_start[1:3]),
               "`tree_start` is shorter than the stored chain implies.", fixed = TRUE)
  expect_error(sylvanix_call("tree_uses", ch$forest_flat, ch$tree_start, 1L, c(2L, 2L), 1L,
                             0L, integer(0)),
               "`num_trees` must have one value per forest.", fixed = TRUE)
  expect_error(call_tree_uses(ch$forest_flat[1:30], ch$tree_start, 2L, 2L, 0L),
               "runs past its end")
})
