native <- function(name, ...) {
  .Call(paste0("_sylvanix_sylvanix_", name), ..., PACKAGE = "sylvanix")
}

test_that("rpg matches the Polya-Gamma mean and variance on both branches", {
  cases <- data.frame(
    h = c(1, 1, 3, 20, 1.5, 25, 25),
    z = c(0, 2.5, 1, 0.5, 1, 3, 0)
  )
  n <- 20000
  set.seed(101)
  for (k in seq_len(nrow(cases))) {
    h <- cases$h[k]; z <- cases$z[k]
    x <- rpg(n, h, z)
    m <- pg_moments(h, z)
    # 4.5 Monte Carlo standard errors: a false alarm has probability ~7e-6
    # per check. The variance's error uses the sample's own fourth moment.
    se_mean <- sqrt(m[["var"]] / n)
    se_var <- sqrt(var((x - mean(x))^2) / n)
    label <- sprintf("h = %g, z = %g", h, z)
    expect_lt(abs(mean(x) - m[["mean"]]), 4.5 * se_mean, label = label)
    expect_lt(abs(var(x) - m[["var"]]), 4.5 * se_var, label = label)
  }
})

test_that("rpg ignores the sign of z and rounds near-integer shapes to the exact sampler", {
  draw <- function(h, z) { set.seed(7); rpg(50, h, z) }
  for (h in c(1, 4, 2.5, 30)) expect_identical(draw(h, -1.7), draw(h, 1.7))
  expect_identical(draw(1 + 5e-10, 0.3), draw(1, 0.3))
  expect_false(identical(draw(1 + 1e-6, 0.3), draw(1, 0.3)))
})

test_that("rpg returns 0 without drawing for shapes outside its domain", {
  set.seed(3)
  seed <- .Random.seed
  for (h in c(0, -1, NaN, Inf)) {
    expect_identical(native("rpg", 3L, h, 1), c(0, 0, 0))
  }
  expect_identical(.Random.seed, seed)
  expect_identical(native("rpg", 0L, 1, 1), numeric(0))
})

test_that("rpg stays finite and on the mean for a huge tilt", {
  set.seed(11)
  x <- rpg(5000, 1, 2000)
  expect_true(all(is.finite(x) & x > 0))
  # mean 1/4000, sd about 1/(2*sqrt(2)*2000^1.5): 4.5 standard errors
  expect_lt(abs(mean(x) - 1 / 4000), 4.5 * sqrt(pg_moments(1, 2000)[["var"]] / 5000))
  # far beyond, the draws are their mean h / (2|z|), exact and at once (the
  # exact sampler's terms underflow there: it returned 0.16 after spinning)
  for (case in list(c(2, -1e308), c(1, 1e200), c(3.5, 1e150))) {
    expect_equal(rpg(20, case[1], case[2]), rep(case[1] / (2 * abs(case[2])), 20),
                 tolerance = 1e-12, label = paste(case, collapse = ", "))
  }
})

# Exact CDF of N(0, 1) truncated to (a, b), on the log scale in whichever
# tail the interval lies so that far-tail intervals keep their precision.
ptrunc <- function(x, a, b) {
  if (isTRUE(a + b > 0)) return(1 - ptrunc(-x, -b, -a))
  lb <- pnorm(b, log.p = TRUE)
  (exp(pnorm(pmax(x, a), log.p = TRUE) - lb) - exp(pnorm(a, log.p = TRUE) - lb)) /
    (1 - exp(pnorm(a, log.p = TRUE) - lb))
}

test_that("rtruncnorm stays inside the interval and follows the truncated normal law", {
  intervals <- list(c(-Inf, Inf), c(-1, 0.5), c(0.3, 2), c(-0.2, Inf), c(2, 2.01),
                    c(8, Inf), c(-Inf, -8), c(40, 41), c(-41, -40))
  set.seed(202)
  for (ab in intervals) {
    x <- rtruncnorm(4000, ab[1], ab[2])
    label <- sprintf("(%g, %g)", ab[1], ab[2])
    expect_true(all(is.finite(x) & x >= ab[1] & x <= ab[2]), label = label)
    # Fixed seed; each case fails by chance with probability 1e-3.
    p <- suppressWarnings(ks.test(x, ptrunc, a = ab[1], b = ab[2])$p.value)
    expect_gt(p, 1e-3, label = label)
  }
})

test_that("rtruncnorm returns the lower bound of an empty interval without drawing", {
  set.seed(4)
  seed <- .Random.seed
  expect_identical(native("rtruncnorm", 2L, 1, 1), c(1, 1))
  expect_identical(native("rtruncnorm", 2L, 2, 1), c(2, 2))
  expect_identical(native("rtruncnorm", 1L, NaN, 1), NaN)
  expect_identical(.Random.seed, seed)
  expect_identical(native("rtruncnorm", 0L, 0, 1), numeric(0))
})

test_that("the variate routines continue R's random stream", {
  # Over the whole line the sampler inverts one uniform per draw.
  set.seed(5)
  x <- rtruncnorm(10, -Inf, Inf)
  set.seed(5)
  expect_equal(x, qnorm(runif(10)), tolerance = 1e-12)

  for (draw in list(function(n) rpg(n, 1, 0.5), function(n) rpg(n, 2.5, 3),
                    function(n) rtruncnorm(n, 1, Inf))) {
    set.seed(9); once <- draw(20)
    set.seed(9); twice <- c(draw(10), draw(10))
    expect_identical(once, twice)
    set.seed(9); expect_identical(draw(20), once)
  }
})

test_that("long variate runs stop at an interrupt; negative counts are refused", {
  for (name in c("rpg", "rtruncnorm")) {
    run <- with_time_limit(native(name, 2e7L, 1, 2))
    expect_identical(run$outcome, "interrupted", info = name)
    expect_lt(run$seconds, 10)
    expect_error(native(name, -1L, 1, 2), "`n` must not be negative.", fixed = TRUE)
  }
})

test_that("scalar arguments reject vectors in the call frame and in R", {
  expect_error(native("rpg", 1:2, 1, 0), "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(native("rtruncnorm", 1L, c(0, 1), 2), "Expecting a single value: [extent=2].",
               fixed = TRUE)
  expect_error(native("rpg", 1L, "a", 0), "Not compatible with requested type")
  expect_error(rpg(c(1, 2), 1, 0), "`n` must be a single non-negative whole number.", fixed = TRUE)
  expect_error(rpg(-1, 1, 0), "`n`")
  expect_error(rpg(1.5, 1, 0), "`n`")
  expect_error(rpg(1, 0, 0), "`h` must be positive.", fixed = TRUE)
  expect_error(rpg(1, Inf, 0), "`h` must be a single finite number.", fixed = TRUE)
  expect_error(rpg(1, 1, NA), "`z` must be a single finite number.", fixed = TRUE)
  expect_error(rtruncnorm(1, 2, 1), "`a` must be less than `b`.", fixed = TRUE)
  expect_error(rtruncnorm(1, NA, 1), "`a` must be a single number")
  expect_identical(rpg(0, 1, 0), numeric(0))
})
