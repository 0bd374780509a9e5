# Data preparation and formula reading: what the trees see must be the same
# at fitting and at prediction time.
ns <- asNamespace("sylvanix")

test_that("numeric columns map through the training mid-point CDF, clamped outside", {
  spec <- ns$learn_numeric(c(3, 1, 2, 2, NA, 10))
  # five finite values; ties at 2 share one value: (F(u-) + F(u)) / 2
  expect_equal(spec$values, c(0.1, 0.4, 0.7, 0.9))
  mapped <- ns$map_numeric(spec, c(1, 2, 2.5, 10, -5, 50, NA, Inf))
  expect_equal(mapped, c(0.1, 0.4, 0.55, 0.9, 0.1, 0.9, NA, 0.9))
  # a constant column maps to one value; an all-missing one stays missing
  expect_equal(ns$map_numeric(ns$learn_numeric(c(4, 4)), c(4, 7, NA)), c(0.5, 0.5, NA))
  expect_equal(ns$map_numeric(ns$learn_numeric(c(NA_real_, NA)), 1), NA_real_)
})

test_that("the design codes every column type and replays it on new data", {
  train <- data.frame(
    x = c(5, 1, 3, NA), f = factor(c("b", "a", "b", "c"), levels = c("a", "b", "c")),
    s = c("u", "v", NA, "u"), l = c(TRUE, FALSE, TRUE, NA),
    o = factor(c("lo", "hi", "mid", "lo"), levels = c("lo", "mid", "hi"), ordered = TRUE),
    stringsAsFactors = FALSE)
  design <- ns$learn_design(train)
  expect_equal(design$numeric, c("x", "o"))
  expect_equal(design$categorical, c("f", "s", "l"))
  m <- ns$apply_design(design, train)
  expect_equal(unname(m$Xcat[, "f"]), c(1L, 0L, 1L, 2L))
  expect_equal(unname(m$Xcat[, "s"]), c(0L, 1L, -1L, 0L))
  expect_equal(unname(m$Xcat[, "l"]), c(1L, 0L, 1L, -1L))
  expect_true(is.na(m$X[4, "x"]))
  o <- m$X[, "o"]  # lo, hi, mid, lo: split by level order, not alphabetically
  expect_true(o[1] == o[4] && o[4] < o[3] && o[3] < o[2])

  new <- data.frame(x = c(3, 100), f = c("c", "zz"), s = c("v", "u"), l = c(FALSE, TRUE),
                    o = c("hi", "lo"))
  expect_warning(m2 <- ns$apply_design(design, new), "`f` has level\\(s\\) not seen.*zz")
  expect_equal(unname(m2$Xcat[, "f"]), c(2L, -1L))
  expect_equal(unname(m2$X[, "x"]), unname(c(m$X[3, "x"], max(m$X[, "x"], na.rm = TRUE))))
  expect_equal(unname(m2$X[, "o"]), unname(m$X[c(2, 1), "o"]))
  expect_error(ns$apply_design(design, new[c("x", "f")]), "lacks the variable\\(s\\) `s`, `l`, `o`")
  expect_error(ns$apply_design(design, transform(new, x = as.character(x))),
               "`x` was numeric in the training data")
})

test_that("the group map gives numeric groups their column and categorical groups none", {
  design <- ns$learn_design(data.frame(f = c("a", "b"), x = 1:2, g = c("u", "v"), z = 3:4))
  parts <- ns$group_map_parts(design)
  expect_equal(parts$Dim, c(2L, 4L))
  expect_equal(parts$p, c(0L, 0L, 1L, 1L, 2L))
  expect_equal(parts$i, c(0L, 1L))
  expect_equal(design$group_column, c(0L, 0L, 1L, 1L))
  expect_equal(design$num_levels, c(2L, 0L, 2L, 0L))
})

test_that("formulas give variables, offsets and random intercepts per predictor", {
  d <- data.frame(y = 1:4, x1 = 1:4, x2 = 4:1, f = c("a", "b", "a", "b"),
                  g = c("s", "s", "t", "t"), h = c("p", "q", "p", "q"))
  cases <- list(
    list(f = y ~ ., vars = c("x1", "x2", "f", "g", "h"), groups = character()),
    list(f = y ~ . + (1 | g), vars = c("x1", "x2", "f", "h"), groups = "g"),
    list(f = y ~ x1 * x2 - x2 + (1 | g / h), vars = c("x1", "x2"), groups = c("g", "g:h")),
    list(f = y ~ log(x1) + offset(x2) + (1 | g) + (1 | h), vars = "log(x1)", groups = c("g", "h")),
    list(f = y ~ 1, vars = character(), groups = character())
  )
  for (case in cases) {
    m <- ns$parse_model(case$f, d, "mu")
    expect_setequal(m$vars[[1]], case$vars)
    expect_equal(m$groups, case$groups)
  }
  m <- ns$parse_model(y ~ log(x1) + offset(x2), d, "mu")
  expect_equal(m$offsets[[1]], "offset(x2)")

  two <- ns$parse_model(list(y ~ x1 + f, sigma ~ x2), d, c("mu", "sigma"))
  expect_equal(two$vars, list(c("x1", "f"), "x2"))
  one <- ns$parse_model(y ~ x1 + offset(x2), d, c("mu", "sigma"))
  expect_equal(one$vars, list("x1", "x1"))
  expect_equal(one$offsets, list("offset(x2)", character()))
  partial <- ns$parse_model(list(y ~ x1), d, c("mu", "zi"))
  expect_equal(partial$vars, list("x1", character()))

  errors <- list(
    list(list(y ~ x1, tau ~ x2), "must name an additive predictor.*`sigma`.*found `tau`"),
    list(list(y ~ x1, sigma ~ x2, sigma ~ x1), "only one formula"),
    list(y ~ x1 + (x2 | g), "Only random intercepts"),
    list(y ~ x1 + log(1 | g), "must be added to the formula as `\\(1 \\| group\\)`"),
    list(y ~ x1 + nothere, "Unknown variable\\(s\\).*`nothere`"),
    list(~ x1, "needs a response")
  )
  for (e in errors) expect_error(ns$parse_model(e[[1]], d, c("mu", "sigma")), e[[2]])
})
