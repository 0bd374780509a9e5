# Block accumulators: the template route (unit operations bound statically)
# against the base route (virtual unit calls) and against sums written out in R
# from the distributions' own densities.

num_d1 <- function(f, x, h = 1e-5) (f(x + h) - f(x - h)) / (2 * h)
num_d2 <- function(f, x, h = 1e-4) (f(x + h) - 2 * f(x) + f(x - h)) / h^2

# Unit log density, score and information of each family, in R.
units <- list(
  gaussian = list(
    spec = list(sigma_hat = 2),
    ld = function(y, r) -0.5 * (y - r[1])^2 / 4,
    si = function(y, r, k) c((y - r[1]) / 4, 1 / 4)
  ),
  gaussian_ls = list(
    spec = list(),
    ld = function(y, r) dnorm(y, r[1], exp(r[2]), log = TRUE),
    si = function(y, r, k) {
      z <- (y - r[1]) / exp(r[2])
      if (k == 0) c(z / exp(r[2]), exp(-2 * r[2])) else c(z^2 - 1, 2 * z^2)
    }
  ),
  Gamma_ls = list(
    spec = list(),
    ld = function(y, r) {
      a <- exp(-r[2])
      dgamma(y, shape = a, rate = a / exp(r[1]), log = TRUE)
    },
    si = function(y, r, k) {
      f <- function(t) { r[k + 1] <- t; units$Gamma_ls$ld(y, r) }
      a <- exp(-r[2])
      # the dispersion's information is the expected one
      info <- if (k == 0) -num_d2(f, r[1]) else (trigamma(a) * a - 1) * a
      c(num_d1(f, r[k + 1]), info)
    }
  ),
  numeric_only = list(
    spec = list(),
    ld = function(y, r) -0.5 * (y - r[1])^2,
    si = function(y, r, k) c(y - r[1], 1)
  )
)

# Reference sums over listed observations (idx from 0); row_at(j, i) gives the
# evaluated row.
ref_sums <- function(u, y, w, idx, k, row_at, x1, x2 = NULL) {
  ll <- 0; g <- c(0, 0); H <- c(0, 0, 0)
  for (j in seq_along(idx)) {
    i <- idx[j] + 1
    if (w[i] == 0) next
    r <- row_at(j, i)
    sh <- u$si(y[i], r, k)
    cl <- max(w[i] * sh[2], 0)
    ll <- ll + w[i] * u$ld(y[i], r)
    g[1] <- g[1] + x1[j] * w[i] * sh[1]
    H[1] <- H[1] + x1[j]^2 * cl
    if (!is.null(x2)) {
      g[2] <- g[2] + x2[j] * w[i] * sh[1]
      H[2] <- H[2] + x1[j] * x2[j] * cl
      H[3] <- H[3] + x2[j]^2 * cl
    }
  }
  list(one = c(ll, g[1], H[1]), two = c(ll, g, H))
}

expected_blocks <- function(u, y, w, eta, idx, x, x2, k, delta, base, a, b,
                            g_in, H_in) {
  m <- length(idx)
  x1 <- if (length(x)) x else rep(1, m)
  packed <- function(j, i) eta[, i]
  set_k <- function(v) function(j, i) { r <- eta[, i]; r[k + 1] <- v(j, i); r }
  at <- set_k(function(j, i) eta[k + 1, i] + delta * x1[j])
  from1 <- set_k(function(j, i) base[j] + delta * x1[j])
  from2 <- set_k(function(j, i) base[j] + a * x1[j] + b * x2[j])
  two <- function(row_at, u1 = x1, u2 = x2) {
    s <- ref_sums(u, y, w, idx, k, row_at, u1, u2)$two
    c(s[1], g_in + s[2:3], H_in + s[4:6])
  }
  at_base <- set_k(function(j, i) base[j])
  list(
    logdens_block = vapply(seq_len(m), function(j) {
      i <- idx[j] + 1
      if (w[i] == 0) 0 else w[i] * u$ld(y[i], eta[, i])
    }, 0),
    accumulate1 = ref_sums(u, y, w, idx, k, packed, x1)$one,
    accumulate2 = two(packed),
    accumulate1_at = ref_sums(u, y, w, idx, k, at, x1)$one,
    accumulate1_from = ref_sums(u, y, w, idx, k, from1, x1)$one,
    accumulate2_from = two(from2),
    accumulate2_twice_from = c(two(at_base), two(at_base, x2, x1)[-1]),
    score_info1_at = ref_sums(u, y, w, idx, k, at, x1)$one[-1]
  )
}

test_that("template and base accumulators agree with sums written out in R", {
  h <- load_harness("family.cpp")
  set.seed(11)
  n <- 7
  y <- rgamma(n, 2, 1)
  w <- c(1, 2, 0, 0.5, 1, 3, 1)
  cases <- expand.grid(
    family = c("gaussian", "gaussian_ls", "Gamma_ls", "numeric_only"),
    k = 0:1, soft = c(FALSE, TRUE), stringsAsFactors = FALSE
  )
  cases <- cases[!(cases$k == 1 & cases$family %in% c("gaussian", "numeric_only")), ]
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    K <- if (cs$family %in% c("gaussian_ls", "Gamma_ls")) 2 else 1
    eta <- matrix(rnorm(K * n, 0, 0.5), K)
    eta[, 3] <- NaN # weight 0: must contribute nothing and raise nothing
    idx <- c(0L, 2L, 3L, 3L, 5L, 6L) # observation 3 listed twice
    m <- length(idx)
    x <- if (cs$soft) runif(m) else numeric(0)
    x2 <- runif(m)
    base <- rnorm(m, 0, 0.3)
    g_in <- c(0.5, -1)
    H_in <- c(2, 0.1, 3)
    got <- h$both_routes(cs$family, units[[cs$family]]$spec, y, w, eta, idx,
                         x, x2, cs$k, 0.3, base, 0.2, -0.4, g_in, H_in, matrix(0, n, 0))
    want <- expected_blocks(units[[cs$family]], y, w, eta, idx, x, x2, cs$k,
                            0.3, base, 0.2, -0.4, g_in, H_in)
    label <- paste(cs$family, "k =", cs$k, if (cs$soft) "soft" else "hard")
    for (op in names(want)) {
      expect_equal(as.vector(got$template[[op]]), as.vector(got$base[[op]]),
                   tolerance = 1e-13, info = paste(label, op))
      # numeric derivatives in R (and in numeric_only) limit the agreement
      expect_equal(as.vector(got$template[[op]]), want[[op]],
                   tolerance = 1e-6, info = paste(label, op))
    }
    # a leaf draw's score and information are accumulate1_at's, bit for bit
    for (route in c("template", "base")) {
      expect_identical(got[[route]]$score_info1_at, got[[route]]$accumulate1_at[2:3],
                       info = paste(label, route))
    }
  }
})

test_that("with every weight 1 the Gaussian sums agree with the base route", {
  # The template then reads no weights and clamps the (constant) information
  # once per pass; both are exact, so the two routes must agree bit for bit,
  # except a hard leaf's own sums (accumulate1_at, score_info1_at), which run
  # in partial sums and agree to rounding. A leaf redraw sums at its current
  # value (no shift), which the soft loop takes apart.
  h <- load_harness("family.cpp")
  set.seed(12)
  n <- 9
  y <- rnorm(n)
  w <- rep(1, n)
  eta <- matrix(rnorm(n, 0, 0.5), 1)
  idx <- c(0L, 2L, 3L, 3L, 5L, 8L)
  m <- length(idx)
  for (soft in c(FALSE, TRUE)) for (delta in c(0.3, 0)) {
    x <- if (soft) runif(m) else numeric(0)
    x2 <- runif(m)
    base <- rnorm(m, 0, 0.3)
    label <- paste(soft, delta)
    got <- h$both_routes("gaussian", units$gaussian$spec, y, w, eta, idx, x, x2, 0L,
                         delta, base, 0.2, -0.4, c(0.5, -1), c(2, 0.1, 3), matrix(0, n, 0))
    want <- expected_blocks(units$gaussian, y, w, eta, idx, x, x2, 0L, delta, base, 0.2,
                            -0.4, c(0.5, -1), c(2, 0.1, 3))
    for (op in names(want)) {
      if (op %in% c("accumulate1_at", "score_info1_at") && !soft) {
        expect_equal(got$template[[op]], got$base[[op]], tolerance = 1e-14, info = op)
      } else {
        expect_identical(got$template[[op]], got$base[[op]], info = paste(label, op))
      }
      expect_equal(as.vector(got$template[[op]]), want[[op]], tolerance = 1e-12,
                   info = paste(label, op))
    }
    # the hard case takes the Gaussian's own loops for both
    expect_identical(got$template$score_info1_at, got$template$accumulate1_at[2:3],
                     info = label)
  }
})

test_that("an empty node assigns zero one-parameter sums and leaves g and H", {
  h <- load_harness("family.cpp")
  got <- h$both_routes("gaussian", list(sigma_hat = 1), c(1, 2), c(1, 1),
                       matrix(c(0, 0), 1), integer(0), numeric(0), numeric(0),
                       0L, 0.1, numeric(0), 1, 1, c(7, 8), c(1, 2, 3), matrix(0, 2, 0))
  for (route in got) {
    expect_identical(route$accumulate1, c(0, 0, 0))
    expect_identical(route$accumulate1_at, c(0, 0, 0))
    expect_identical(route$accumulate2, c(0, 7, 8, 1, 2, 3))
    expect_identical(route$accumulate2_from, c(0, 7, 8, 1, 2, 3))
  }
})

test_that("an index outside the weights stops with the bounds message", {
  h <- load_harness("family.cpp")
  expect_error(
    h$both_routes("gaussian", list(sigma_hat = 1), c(1, 2), c(1, 1),
                  matrix(c(0, 0, 0), 1), c(0L, 2L), numeric(0), numeric(0),
                  0L, 0, c(0, 0), 0, 0, c(0, 0), c(0, 0, 0), matrix(0, 2, 0)),
    "index out of bounds", fixed = TRUE
  )
})

test_that("information is clamped to finite non-negative values everywhere", {
  h <- load_harness("family.cpp")
  v <- c(-1, Inf, -Inf, NaN, 0, 2.5, .Machine$double.xmax)
  expect_identical(h$clamp(v), c(0, 0, 0, 0, 0, 2.5, .Machine$double.xmax))

  info <- c(-3, Inf, NaN, 2, 4)
  w <- c(1, 1, 1, 0.5, 0)
  got <- h$clamped_outputs(w, info)
  expect_identical(got$score_info, c(0, 0, 0, 1, 0))
  expect_identical(got$score_info_block, c(0, 0, 0, 1, 0))
  expect_identical(got$accumulate1, 1)
  expect_identical(got$base_accumulate1, 1)
})
