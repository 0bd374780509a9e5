# Split rules drawn from their prior: the draw, uniform by uniform, the range
# a cut is drawn from, and the distribution of categorical level sets.

# The rule a draw must produce from the uniforms u, and how many it uses.
# s: split proportions; map: p x G group map; na: the column can be missing;
# L, avail: levels of a categorical group and those that reach the node.
replay_rule <- function(u, s, map, na = FALSE, L = 0, avail = integer(),
                        range = c(0, 1), cat_column = 0) {
  k <- 0
  draw <- function() {
    k <<- k + 1
    u[k]
  }
  first <- function(hit) if (any(hit)) which(hit)[1] else length(hit)
  g <- first(draw() < cumsum(s)) - 1
  rows <- which(map[, g + 1] != 0)
  j <- rows[first(cumsum(map[rows, g + 1]) > draw())] - 1
  missing <- if (na) floor(3 * draw()) else 0
  if (L == 0) {
    cut <- range[1] + draw() * (range[2] - range[1])
    return(list(group = g, var = j, missing = missing, cut = cut, levels = numeric(), used = k))
  }
  take <- avail
  while (length(avail) >= 2) {
    take <- avail[vapply(avail, function(code) draw() < 0.5, logical(1))]
    if (length(take) >= 1 && length(take) < length(avail)) break
  }
  list(group = g, var = cat_column, missing = missing, levels = level_words(take, L), used = k)
}

test_that("a rule draw uses the uniforms in order and no more", {
  h <- load_harness("tree.cpp")
  n <- 8
  X <- matrix(seq(0.05, 0.95, length.out = 2 * n), n, 2)
  map2 <- cbind(c(0.4, 0.6))  # one group over both columns
  codes <- matrix(rep(0:2, length.out = n), n, 1)
  with_na <- codes
  with_na[3] <- -1L
  cat3 <- list(num_levels = 3L, cat_column = 0L)
  cases <- list(
    numeric = list(data = tree_data(X, map2), spec = tree_leaf(), path = "",
                   expect = list(s = 1, map = map2)),
    numeric_na = list(data = tree_data(X, map2, has_na = c(1, 1)), spec = tree_leaf(), path = "",
                      expect = list(s = 1, map = map2, na = TRUE)),
    two_groups = list(data = tree_data(X, diag(2), split_prior = c(0.3, 0.7), has_na = c(0, 1)),
                      spec = tree_leaf(), path = "",
                      expect = list(s = c(0.3, 0.7), map = diag(2), na = NA)),
    below_cut = list(data = tree_data(X, cbind(c(1, 0))),
                     spec = tree_split(0, 0.3, lower = 0.1, upper = 0.9), path = "R",
                     expect = list(s = 1, map = cbind(c(1, 0)), range = c(0.3, 0.9))),
    categorical = c(list(data = c(tree_data(X, map2, Xcat = codes, cat_has_na = 0L), cat3),
                         spec = tree_leaf(), path = ""),
                    list(expect = list(s = 1, map = map2, L = 3, avail = 0:2))),
    categorical_scan_na = list(data = c(tree_data(X, map2, Xcat = with_na), cat3),
                               spec = tree_leaf(), path = "",
                               expect = list(s = 1, map = map2, na = TRUE, L = 3, avail = 0:2)),
    categorical_scan_none = list(data = c(tree_data(X, map2, Xcat = codes), cat3),
                                 spec = tree_leaf(), path = "",
                                 expect = list(s = 1, map = map2, L = 3, avail = 0:2)),
    one_level_left = list(data = c(tree_data(X, map2, Xcat = codes, cat_has_na = 0L), cat3),
                          spec = tree_split(0, levels = level_words(c(0, 2), 3)), path = "R",
                          expect = list(s = 1, map = map2, L = 3, avail = 1L))
  )
  for (name in names(cases)) for (seed in 1:15) {
    case <- cases[[name]]
    set.seed(seed)
    r <- h$draw_rules(case$data, case$spec, case$path, 1)
    after <- runif(1)
    set.seed(seed)
    u <- runif(200)
    args <- case$expect
    if (isTRUE(is.na(args$na))) {
      args$na <- u[1] >= 0.3  # only the second group's column can be missing
    }
    e <- do.call(replay_rule, c(list(u = u), args))
    info <- paste(name, "seed", seed)
    expect_identical(r$group, as.integer(e$group), info = info)
    expect_identical(r$var, as.integer(e$var), info = info)
    expect_identical(r$missing, as.integer(e$missing), info = info)
    expect_identical(r$levels[[1]], e$levels, info = info)
    if (!is.null(e$cut)) expect_identical(r$cut, e$cut, info = info)
    expect_identical(after, u[e$used + 1], info = info)
  }
})

test_that("cuts are drawn uniformly inside the range the nearest same-column ancestor leaves", {
  h <- load_harness("tree.cpp")
  n <- 6
  X <- matrix(runif(6 * n), n, 6)
  data <- tree_data(X, cbind(c(0, 0, 0, 1, 0, 0)), Xcat = matrix(0L, n, 4))
  cases <- list(
    # a rule on column 5 in between does not matter
    list(spec = tree_split(3, 0.4, lower = 0.1, upper = 0.9, left = tree_split(5, 0.5)),
         path = "LR", range = c(0.1, 0.4)),
    list(spec = tree_split(3, 0.4, lower = 0.1, upper = 0.9), path = "R", range = c(0.4, 0.9)),
    list(spec = tree_split(3, 0.6, left = tree_split(3, 0.2, upper = 0.6)), path = "LR",
         range = c(0.2, 0.6)),
    # splits on missingness and categorical rules do not narrow the range
    list(spec = tree_split(3, 0.4, missing = 2), path = "L", range = c(0, 1)),
    list(spec = tree_split(3, 0.4, levels = 1), path = "L", range = c(0, 1))
  )
  set.seed(3)
  for (case in cases) {
    r <- h$draw_rules(data, case$spec, case$path, 2000)
    expect_true(all(r$var == 3))
    expect_true(all(r$lower == case$range[1] & r$upper == case$range[2]))
    expect_true(all(r$cut >= case$range[1] & r$cut < case$range[2]))
    # Fixed seed; a uniform draw fails this only with probability 1e-3.
    p <- suppressWarnings(ks.test(r$cut, "punif", case$range[1], case$range[2])$p.value)
    expect_gt(p, 1e-3)
  }
})

test_that("categorical rules pick a uniform non-empty proper subset of the available levels", {
  h <- load_harness("tree.cpp")
  n <- 6
  X <- matrix(0.5, n, 1)
  base <- tree_data(X, cbind(c(1, 0)), Xcat = matrix(0L, n, 1), cat_has_na = 0L,
                    cat_column = c(0L, 0L), split_prior = c(1, 0))
  subsets <- function(avail) {
    keys <- integer()
    for (m in 1:(2^length(avail) - 2)) {
      keys <- c(keys, sum(2^avail[bitwAnd(m, 2^(seq_along(avail) - 1)) > 0]))
    }
    keys
  }
  cases <- list(
    list(L = 3L, spec = tree_leaf(), path = "", avail = 0:2),
    list(L = 5L, spec = tree_split(0, levels = level_words(c(0, 2), 5)), path = "R",
         avail = c(1, 3, 4)),
    list(L = 5L, spec = tree_split(0, levels = level_words(c(0, 2), 5)), path = "L",
         avail = c(0, 2)),
    # an ancestor on another group leaves every level available
    list(L = 3L, spec = tree_split(0, group = 1, levels = level_words(c(0, 2), 3)), path = "R",
         avail = 0:2)
  )
  set.seed(5)
  for (case in cases) {
    data <- c(base, list(num_levels = c(case$L, case$L)))
    r <- h$draw_rules(data, case$spec, case$path, 3000)
    keys <- vapply(r$levels, sum, numeric(1))
    expected <- subsets(case$avail)
    expect_true(all(keys %in% expected))
    # Fixed seed; a uniform draw fails this only with probability 1e-3.
    counts <- table(factor(keys, levels = expected))
    expect_gt(chisq.test(counts)$p.value, 1e-3)
  }
  # Forty levels take two words, with no bit beyond level 39.
  r <- h$draw_rules(c(base, list(num_levels = c(40L, 40L))), tree_leaf(), "", 200)
  expect_true(all(lengths(r$levels) == 2))
  sizes <- vapply(r$levels, function(w) length(word_codes(w)), numeric(1))
  expect_true(all(sizes >= 1 & sizes <= 39))
  expect_true(all(vapply(r$levels, function(w) max(word_codes(w)), numeric(1)) <= 39))
})

test_that("a group without levels draws a numeric rule on a column of its own", {
  n <- 4
  X <- matrix(0.5, n, 3)
  map <- cbind(c(1, 0, 0), c(1, 0, 0), c(0, 0.5, 0.5))
  data <- tree_data(X, map, Xcat = matrix(0L, n, 1), cat_column = c(0L, 0L, 0L),
                    num_levels = c(3L, 4L, 0L), split_prior = c(0, 0, 1))
  set.seed(8)
  r <- load_harness("tree.cpp")$draw_rules(data, tree_leaf(), "", 400)
  expect_true(all(r$group == 2 & r$var %in% 1:2))
  expect_true(all(lengths(r$levels) == 0))
  expect_true(all(r$missing == 0))
  expect_equal(mean(r$var == 1), 0.5, tolerance = 4 * sqrt(0.25 / 400))
})

test_that("tables too short for the drawn group or column fail cleanly", {
  h <- load_harness("tree.cpp")
  n <- 4
  X <- matrix(0.5, n, 2)
  codes <- matrix(0L, n, 1)
  cases <- list(
    num_levels = tree_data(X, diag(2), split_prior = c(0, 1), num_levels = 0L),
    has_na = tree_data(X, diag(2), split_prior = c(0, 1), has_na = 1L),
    cat_column = tree_data(X, diag(2), split_prior = c(0, 1), num_levels = c(2L, 2L),
                           cat_column = 0L, Xcat = codes),
    cat_has_na = tree_data(X, diag(2), split_prior = c(0, 1), num_levels = c(2L, 2L),
                           cat_column = c(0L, 1L), Xcat = codes, cat_has_na = 0L)
  )
  for (name in names(cases)) {
    expect_error(h$draw_rules(cases[[name]], tree_leaf(), "", 1), "index out of bounds",
                 info = name)
  }
})
