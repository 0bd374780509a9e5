# Forest moves driven directly on a Gaussian family through the C++ harness.

# Exact prior of the tree shape when a node at depth d splits with
# probability gamma * (1 + d)^-beta: the distribution of the number of
# leaves and of the deepest leaf's depth, by recursion from deep nodes up.
tree_prior <- function(gamma, beta, max_depth = 40, max_leaves = 300) {
  p <- gamma * (1 + 0:max_depth)^(-beta)
  leaves <- c(1, rep(0, max_leaves - 1))  # beyond max_depth: a leaf
  for (d in max_depth:0) {
    conv <- stats::convolve(leaves, rev(leaves), type = "open")[seq_len(max_leaves - 1)]
    leaves <- c(1 - p[d + 1], p[d + 1] * conv)
  }
  depth_cdf <- sapply(0:max_depth, function(k) {
    f <- 0
    for (d in k:0) f <- 1 - p[d + 1] + p[d + 1] * f^2
    f
  })
  list(leaves = pmax(leaves, 0), depth = diff(c(0, depth_cdf)))
}

test_that("with every weight 0 the sweeps leave the tree and leaf priors invariant", {
  h <- load_harness("moves.cpp")
  long <- nzchar(Sys.getenv("SYLVANIX_LONG_TESTS"))
  num_trees <- if (long) 1000 else 200
  num_sweeps <- if (long) 5000 else 1000
  burn <- 100
  q <- c(0.1, 0.5, 0.8)
  cases <- list(
    list(name = "hard numeric", categorical = FALSE, soft = FALSE, gamma = 0.95),
    list(name = "soft numeric", categorical = FALSE, soft = TRUE, gamma = 0.95),
    list(name = "soft numeric, leaves move with the width", categorical = FALSE, soft = TRUE,
         gamma = 0.95, with_leaves = TRUE),
    list(name = "soft numeric, widths also scaled together", categorical = FALSE, soft = TRUE,
         gamma = 0.95, scale_widths = TRUE),
    list(name = "hard categorical", categorical = TRUE, soft = FALSE, gamma = 0.95,
         block_eval = TRUE),
    list(name = "soft categorical", categorical = TRUE, soft = TRUE, gamma = 0.95,
         gate = 1L),
    list(name = "no splits", categorical = FALSE, soft = FALSE, gamma = 0),
    list(name = "hard numeric, any node changes", categorical = FALSE, soft = FALSE,
         gamma = 0.95, any_node = TRUE),
    list(name = "hard categorical, any node changes", categorical = TRUE, soft = FALSE,
         gamma = 0.95, any_node = TRUE),
    list(name = "soft numeric, any node changes", categorical = FALSE, soft = TRUE,
         gamma = 0.95, any_node = TRUE)
  )
  for (cs in cases) {
    set.seed(20240611)
    setup <- moves_setup(categorical = cs$categorical, soft = cs$soft, gamma = cs$gamma,
                         num_trees = num_trees,
                         block_eval = isTRUE(cs$block_eval),
                         gate = if (is.null(cs$gate)) 0L else cs$gate,
                         bandwidth_with_leaves = isTRUE(cs$with_leaves),
                         scale_bandwidths = isTRUE(cs$scale_widths),
                         change_any_node = isTRUE(cs$any_node))
    sigma_mu <- setup$sigma_mu
    run <- h$prior_run(setup, num_sweeps, sigma_mu * qnorm(q))
    run <- run[run[, 1] >= burn, ]
    prior <- tree_prior(cs$gamma, setup$beta)
    L <- run[, 3]
    D <- run[, 4]
    stats <- cbind(
      leaves = L, leaves_1 = L == 1, leaves_2 = L == 2, leaves_3 = L == 3,
      leaves_4_5 = L %in% 4:5, depth_0 = D == 0, depth_1 = D == 1, depth_2 = D == 2,
      depth_3 = D == 3, mu2 = run[, 5] / sigma_mu^2,
      below_q1 = run[, 6], below_q2 = run[, 7], below_q3 = run[, 8],
      root_cut = run[, 10], root_cut_child = run[, 11], root_uneven = run[, 12],
      root_uneven_child = run[, 13])
    # The root's rule is drawn from its prior whatever the shape and the
    # rules below: a uniform cut, or a uniform non-empty proper subset of the
    # 4 levels (8 of the 14 send one level or three). A child splits with
    # probability gamma 2^-beta, on the root's column with probability 1/2.
    split <- cs$gamma
    child <- split * cs$gamma * 2^-setup$beta
    root <- if (cs$categorical) c(0, 0, split * 8 / 14, child * 8 / 14)
            else c(split / 2, child / 2, 0, 0)
    expected <- c(sum(seq_along(prior$leaves) * prior$leaves), prior$leaves[1:3],
                  sum(prior$leaves[4:5]), prior$depth[1:4], 1, q, root)
    if (cs$soft) {
      w <- run[, 9]
      stats <- cbind(stats, width = w / setup$bandwidth,
                     width_below_median = w <= setup$bandwidth * log(2))
      expected <- c(expected, 1, 0.5)
    }
    # Trees never interact when the likelihood is flat, so each tree is an
    # independent chain: the spread of the per-tree time averages gives the
    # Monte Carlo error with all autocorrelation included. 4.5 standard
    # errors keeps the family-wise false alarm rate near 1e-3 over all checks.
    per_tree <- rowsum(stats, run[, 2]) / (nrow(run) / num_trees)
    est <- colMeans(per_tree)
    se <- apply(per_tree, 2, sd) / sqrt(num_trees)
    if (isTRUE(cs$scale_widths)) {
      # One factor moves every width, so the trees' chains are coupled:
      # batch means of the forest's averages over runs of sweeps instead.
      per_sweep <- rowsum(stats, run[, 1]) / num_trees
      batch <- rowsum(per_sweep, ceiling(seq_len(nrow(per_sweep)) / (nrow(per_sweep) / 30)))
      se <- apply(batch / (nrow(per_sweep) / 30), 2, sd) / sqrt(30)
    }
    constant <- se == 0
    expect_equal(unname(est[constant]), expected[constant], tolerance = 1e-12,
                 info = cs$name)
    z <- (est - expected)[!constant] / se[!constant]
    expect_true(all(abs(z) < 4.5),
                info = paste(cs$name, paste(names(z), round(z, 2), collapse = " ")))
  }
})

# log of the marginal likelihood of one leaf, the integral over its value v
# of exp(loglik(v)) under the N(0, sigma_mu^2) prior, and the posterior mean
# of v, by quadrature around the mode.
leaf_posterior <- function(loglik, sigma_mu) {
  f <- function(v) vapply(v, loglik, 0) + dnorm(v, 0, sigma_mu, log = TRUE)
  mode <- optimize(f, c(-10, 10), maximum = TRUE)$maximum
  top <- f(mode)
  g <- function(v) exp(f(v) - top)
  lo <- mode - 12 * sigma_mu
  hi <- mode + 12 * sigma_mu
  z <- integrate(g, lo, hi, rel.tol = 1e-10)$value
  m <- integrate(function(v) v * g(v), lo, hi, rel.tol = 1e-10)$value / z
  c(log_ml = top + log(z), mean = m)
}

# Exact posterior of a single tree whose root alone may split (deeper nodes
# split with probability ~1e-18), on one numeric column x sorted increasingly:
# either a leaf, or a cut in one of the n + 1 gaps between the x values, the
# first j observations going left. loglik(v, idx) is the leaf's likelihood.
stump_posterior <- function(x, loglik, sigma_mu, gamma, beta) {
  n <- length(x)
  p0 <- gamma
  p1 <- gamma * 2^(-beta)
  leaf_of <- function(idx) {
    if (length(idx) == 0) return(c(log_ml = 0, mean = 0))
    leaf_posterior(function(v) loglik(v, idx), sigma_mu)
  }
  all <- leaf_of(seq_len(n))
  gaps <- diff(c(0, x, 1))
  splits <- lapply(0:n, function(j) list(left = leaf_of(seq_len(j)),
                                         right = leaf_of(setdiff(seq_len(n), seq_len(j)))))
  logw <- c(log(1 - p0) + all[["log_ml"]],
            vapply(0:n, function(j) log(p0) + 2 * log(1 - p1) + log(gaps[j + 1]) +
                     splits[[j + 1]]$left[["log_ml"]] + splits[[j + 1]]$right[["log_ml"]], 0))
  prob <- exp(logw - max(logw))
  prob <- prob / sum(prob)
  ps <- prob[-1]
  first <- c(all[["mean"]], vapply(0:n, function(j)
    if (j >= 1) splits[[j + 1]]$left[["mean"]] else splits[[j + 1]]$right[["mean"]], 0))
  last <- c(all[["mean"]], vapply(0:n, function(j)
    if (j < n) splits[[j + 1]]$right[["mean"]] else splits[[j + 1]]$left[["mean"]], 0))
  list(split = sum(ps), cut_below = function(t) sum(ps[c(0, x) < t]),
       first = sum(prob * first), last = sum(prob * last))
}

test_that("a single stump reproduces its exact posterior, exact and Laplace leaves alike", {
  h <- load_harness("moves.cpp")
  n <- 10
  sigma_mu <- 1
  cases <- list(
    list(name = "gaussian mean", family = "gaussian", forest = 0L, quad = TRUE),
    list(name = "gaussian mean, Newton fits", family = "gaussian", forest = 0L,
         quad = FALSE),
    list(name = "log sd, exponential form", family = "gaussian_ls", forest = 1L,
         quad = TRUE),
    list(name = "log sd, Laplace fits", family = "gaussian_ls", forest = 1L,
         quad = FALSE, block = TRUE)
  )
  for (cs in cases) {
    set.seed(99)
    setup <- moves_setup(n = n, gamma = 0.9, beta = 60, update_bandwidth = FALSE)
    x <- sort(runif(n))
    setup <- one_column_setup(setup, x, sigma_mu, cs)
    if (cs$family == "gaussian") {
      setup$y <- ifelse(x < 0.5, -0.6, 0.6) + rnorm(n, sd = 0.7)
      setup$sigma <- 0.7
      setup$offset <- matrix(0, 1, n)
      loglik <- function(v, idx) -0.5 * sum((setup$y[idx] - v)^2) / 0.7^2
    } else {
      setup$y <- rnorm(n, sd = ifelse(x < 0.5, 0.5, 2))
      setup$offset <- matrix(0, 2, n)
      loglik <- function(v, idx) sum(-v - 0.5 * setup$y[idx]^2 * exp(-2 * v))
    }
    exact <- stump_posterior(x, loglik, sigma_mu, setup$gamma, setup$beta)
    t_mid <- x[n / 2]
    run <- h$posterior_run(setup, 200, 400)
    run <- run[run[, 2] >= 50, ]
    cut <- ifelse(run[, 3] == 1, run[, 4], Inf)
    stats <- cbind(split = run[, 3], cut_below = cut < t_mid, first = run[, 5],
                   last = run[, 6])
    expected <- c(exact$split, exact$cut_below(t_mid), exact$first, exact$last)
    # Independent chains: the spread of per-chain averages is the Monte
    # Carlo error, autocorrelation included; 4.5 standard errors as above.
    per_chain <- rowsum(stats, run[, 1]) / (nrow(run) / 200)
    z <- (colMeans(per_chain) - expected) / (apply(per_chain, 2, sd) / sqrt(200))
    expect_true(all(abs(z) < 4.5),
                info = paste(cs$name, paste(names(z), round(z, 2), collapse = " "),
                             paste(round(expected, 3), collapse = " ")))
  }
})

# Exact posterior of a tree held at one shape, the root and its left child
# splitting one numeric column x (sorted increasingly): the root's cut lies in
# gap j of the n + 1 gaps between 0, the x values and 1 (the first j
# observations go left), the child's in gap k <= j below it. The root's cut
# is uniform on (0, 1) and the child's uniform below it (density 1 / cut), so
# with x_0 = 0 and g_j the length of gap j the pair of gaps weighs
# g_k log(x_{j+1} / x_j) for k < j and g_j - x_j log(x_{j+1} / x_j) for k = j,
# times the three leaves' marginal likelihoods.
two_split_posterior <- function(x, loglik, sigma_mu) {
  n <- length(x)
  ends <- c(0, x, 1)
  gaps <- diff(ends)
  leaf_of <- function(from, to) {
    if (from > to) return(c(log_ml = 0, mean = 0))
    leaf_posterior(function(v) loglik(v, from:to), sigma_mu)
  }
  pairs <- expand.grid(k = 0:n, j = 0:n)
  pairs <- pairs[pairs$k <= pairs$j, ]
  per_pair <- t(mapply(function(j, k) {
    lj <- if (j > 0) log(ends[j + 2] / ends[j + 1]) else 0
    w <- if (k < j) gaps[k + 1] * lj else gaps[j + 1] - ends[j + 1] * lj
    ll <- leaf_of(1, k)
    lr <- leaf_of(k + 1, j)
    r <- leaf_of(j + 1, n)
    c(logw = log(w) + ll[["log_ml"]] + lr[["log_ml"]] + r[["log_ml"]],
      first = if (k >= 1) ll[["mean"]] else if (j >= 1) lr[["mean"]] else r[["mean"]],
      last = if (j < n) r[["mean"]] else if (k < n) lr[["mean"]] else ll[["mean"]])
  }, pairs$j, pairs$k))
  prob <- exp(per_pair[, "logw"] - max(per_pair[, "logw"]))
  prob <- prob / sum(prob)
  # A cut in gap j lies below x_i when j < i.
  list(root_below = function(t) sum(prob[pairs$j < match(t, x)]),
       left_below = function(t) sum(prob[pairs$k < match(t, x)]),
       first = sum(prob * per_pair[, "first"]), last = sum(prob * per_pair[, "last"]))
}

# The same for a soft tree with logistic gates of width w: the root's cut c
# is uniform on (0, 1) and the child's c u with u uniform on (0, 1), and given
# the cuts r = y - offset is normal with covariance sigma^2 I +
# sigma_mu^2 W W', W holding the rows' shares in the three leaves (shares
# below 1e-10 dropped, as the supports drop them); a midpoint grid over
# (c, u) integrates the cuts.
soft_two_split_posterior <- function(x, r, sigma, sigma_mu, w, grid = 150) {
  n <- length(x)
  kept <- function(s) ifelse(s > 1e-10, s, 0)
  mids <- (seq_len(grid) - 0.5) / grid
  cells <- expand.grid(u = mids, c = mids)
  per_cell <- t(mapply(function(c, u) {
    g <- plogis((c - x) / w)
    left <- kept(g)
    g2 <- plogis((c * u - x) / w)
    W <- cbind(kept(left * g2), kept(left - left * g2), kept(1 - g))
    S <- sigma^2 * diag(n) + sigma_mu^2 * tcrossprod(W)
    R <- chol(S)
    mean_mu <- sigma_mu^2 * drop(crossprod(W, chol2inv(R) %*% r))
    c(log_ml = -sum(log(diag(R))) - 0.5 * sum(backsolve(R, r, transpose = TRUE)^2),
      first = sum(W[1, ] * mean_mu), last = sum(W[n, ] * mean_mu))
  }, cells$c, cells$u))
  p <- exp(per_cell[, "log_ml"] - max(per_cell[, "log_ml"]))
  p <- p / sum(p)
  list(root_below = function(t) sum(p[cells$c < t]),
       left_below = function(t) sum(p[cells$c * cells$u < t]),
       first = sum(p * per_cell[, "first"]), last = sum(p * per_cell[, "last"]))
}

test_that("rule changes at any node reproduce the exact posterior of a tree held at two splits", {
  h <- load_harness("moves.cpp")
  n <- 10
  sigma_mu <- 1
  cases <- list(
    list(name = "gaussian mean", family = "gaussian", forest = 0L, quad = TRUE),
    list(name = "log sd, Laplace fits", family = "gaussian_ls", forest = 1L, quad = FALSE,
         block = TRUE),
    list(name = "soft, gaussian mean", family = "gaussian", forest = 0L, quad = TRUE,
         soft = TRUE)
  )
  for (cs in cases) {
    set.seed(99)
    setup <- moves_setup(n = n, change_any_node = TRUE, soft = isTRUE(cs$soft))
    x <- sort(runif(n))
    setup <- one_column_setup(setup, x, sigma_mu, cs)
    plateau <- findInterval(x, c(0.3, 0.65)) + 1
    if (cs$family == "gaussian") {
      setup$y <- c(-0.6, 0.2, 0.8)[plateau] + rnorm(n, sd = 0.7)
      setup$sigma <- 0.7
      setup$offset <- matrix(0, 1, n)
      loglik <- function(v, idx) -0.5 * sum((setup$y[idx] - v)^2) / 0.7^2
    } else {
      setup$y <- rnorm(n, sd = c(0.5, 1, 2)[plateau])
      setup$offset <- matrix(0, 2, n)
      loglik <- function(v, idx) sum(-v - 0.5 * setup$y[idx]^2 * exp(-2 * v))
    }
    exact <- if (isTRUE(cs$soft)) {
      soft_two_split_posterior(x, setup$y, 0.7, sigma_mu, setup$bandwidth)
    } else {
      two_split_posterior(x, loglik, sigma_mu)
    }
    run <- h$fixed_shape_run(setup, 200, 400)
    run <- run[run[, 2] >= 50, ]
    stats <- cbind(root_below = run[, 3] < x[n / 2], left_below = run[, 4] < x[3],
                   first = run[, 5], last = run[, 6])
    expected <- c(exact$root_below(x[n / 2]), exact$left_below(x[3]), exact$first, exact$last)
    # Independent chains: per-chain averages give the Monte Carlo error.
    per_chain <- rowsum(stats, run[, 1]) / (nrow(run) / 200)
    z <- (colMeans(per_chain) - expected) / (apply(per_chain, 2, sd) / sqrt(200))
    expect_true(all(abs(z) < 4.5),
                info = paste(cs$name, paste(names(z), round(z, 2), collapse = " "),
                             paste(round(expected, 3), collapse = " ")))
  }
})

test_that("the gate width of a fixed soft split follows its exact posterior, leaves integrated out", {
  h <- load_harness("moves.cpp")
  set.seed(41)
  n <- 8
  cut <- 0.5
  setup <- moves_setup(n = n, soft = TRUE, zero_weights = FALSE)
  x <- sort(c(runif(n - 4), 0.45, 0.48, 0.52, 0.56))
  setup$X <- cbind(x, runif(n))
  setup$has_na <- c(0L, 0L)
  setup$y <- ifelse(x < cut, -1, 1) + rnorm(n, sd = setup$sigma)
  # Exact: y - offset ~ N(0, sigma^2 I + sigma_mu^2 W W') given the width,
  # W holding each row's logistic share in the two leaves (shares below
  # 1e-10 dropped, as the supports drop them), integrated over log width.
  shares <- function(w) {
    g <- plogis((cut - x) / w)
    W <- cbind(g, 1 - g)
    W[W <= 1e-10] <- 0
    W
  }
  r <- setup$y - setup$offset[1, ]
  u <- seq(log(1e-5), log(20), length.out = 3000)
  per_width <- lapply(exp(u), function(w) {
    W <- shares(w)
    S <- setup$sigma^2 * diag(n) + setup$sigma_mu^2 * tcrossprod(W)
    Si <- solve(S)
    R <- chol(S)
    mean_mu <- unname(setup$sigma_mu^2 * drop(crossprod(W, Si %*% r)))
    var_left <- setup$sigma_mu^2 - setup$sigma_mu^4 * sum(W[, 1] * (Si %*% W[, 1]))
    c(log_ml = -sum(log(diag(R))) - 0.5 * sum(backsolve(R, r, transpose = TRUE)^2),
      left = mean_mu[1], right = mean_mu[2], left2 = var_left + mean_mu[1]^2)
  })
  per_width <- do.call(rbind, per_width)
  logp <- per_width[, "log_ml"] + dexp(exp(u), 1 / setup$bandwidth, log = TRUE) + u
  p <- exp(logp - max(logp))
  p <- p / sum(p)
  cdf <- cumsum(p)
  q <- exp(u[findInterval(c(0.25, 0.5, 0.75), cdf) + 1])
  expected <- c(0.25, 0.5, 0.75, colSums(p * per_width[, c("left", "right", "left2")]))
  # The width must matter here, or the check shows nothing.
  expect_gt(abs(log(q[2]) - log(setup$bandwidth * log(2))), 0.3)
  # Leaves moved with the width alone, or also redrawn one by one; and the
  # width moved with the leaves held, which needs the redraws.
  # Then the leaves redrawn jointly after the width move with the leaves
  # held. Last, the forest-wide scaling of the widths in place of the tree's move.
  cases <- list(c(with_leaves = TRUE, redraw = FALSE, scale = FALSE, joint = FALSE),
                c(with_leaves = TRUE, redraw = TRUE, scale = FALSE, joint = FALSE),
                c(with_leaves = FALSE, redraw = TRUE, scale = FALSE, joint = FALSE),
                c(with_leaves = FALSE, redraw = TRUE, scale = FALSE, joint = TRUE),
                c(with_leaves = FALSE, redraw = TRUE, scale = TRUE, joint = FALSE))
  setup$width_scale_step <- 1
  for (cs in cases) {
    setup$bandwidth_with_leaves <- cs[["with_leaves"]]
    setup$joint_leaves <- cs[["joint"]]
    setup$scale_bandwidths <- cs[["scale"]]
    set.seed(8)
    run <- h$width_posterior_run(setup, cut, 200, 300, cs[["redraw"]])
    run <- run[run[, 2] >= 50, ]
    w <- run[, 3]
    stats <- cbind(q1 = w <= q[1], q2 = w <= q[2], q3 = w <= q[3], left = run[, 4],
                   right = run[, 5], left2 = run[, 4]^2)
    # Independent chains: per-chain averages give the Monte Carlo error,
    # autocorrelation included; 4.5 standard errors as above.
    per_chain <- rowsum(stats, run[, 1]) / (nrow(run) / 200)
    z <- (colMeans(per_chain) - expected) / (apply(per_chain, 2, sd) / sqrt(200))
    expect_true(all(abs(z) < 4.5),
                info = paste(paste(names(cs), cs, collapse = " "),
                             paste(names(z), round(z, 2), collapse = " ")))
  }
})

test_that("after every move eta and the held supports match the trees, and rejected moves undo exactly", {
  h <- load_harness("moves.cpp")
  # Groups: two forests of the location-scale family sharing one topology,
  # forest 0 (mean) leading forest 1 (log sd).
  cases <- list(
    list(name = "hard numeric", categorical = FALSE, soft = FALSE, block = FALSE),
    list(name = "soft numeric", categorical = FALSE, soft = TRUE, block = TRUE),
    list(name = "soft numeric, leaves move with the width", categorical = FALSE, soft = TRUE,
         block = FALSE, with_leaves = TRUE),
    list(name = "soft numeric, leaves drawn jointly", categorical = FALSE, soft = TRUE,
         block = TRUE, joint = TRUE),
    list(name = "hard categorical", categorical = TRUE, soft = FALSE, block = TRUE),
    list(name = "soft categorical", categorical = TRUE, soft = TRUE, block = FALSE),
    list(name = "group, hard numeric", categorical = FALSE, soft = FALSE, block = FALSE,
         group = TRUE),
    list(name = "group, soft numeric", categorical = FALSE, soft = TRUE, block = TRUE,
         group = TRUE),
    list(name = "group, hard categorical", categorical = TRUE, soft = FALSE, block = TRUE,
         group = TRUE),
    list(name = "hard numeric, any node changes", categorical = FALSE, soft = FALSE,
         block = FALSE, any_node = TRUE),
    list(name = "hard categorical, any node changes, Laplace fits", categorical = TRUE,
         soft = FALSE, block = TRUE, any_node = TRUE, family = "gaussian_ls"),
    list(name = "soft numeric, any node changes", categorical = FALSE, soft = TRUE,
         block = FALSE, any_node = TRUE)
  )
  for (cs in cases) {
    group <- isTRUE(cs$group)
    set.seed(7)
    family <- if (group) "gaussian_ls" else if (is.null(cs$family)) "gaussian" else cs$family
    setup <- moves_setup(n = 60, categorical = cs$categorical, soft = cs$soft,
                         num_trees = 4, zero_weights = FALSE, block_eval = cs$block,
                         family = family, forest = if (family == "gaussian") 0L else 1L - group,
                         bandwidth_with_leaves = isTRUE(cs$with_leaves),
                         change_any_node = isTRUE(cs$any_node),
                         joint_leaves = isTRUE(cs$joint))
    setup$w[1:5] <- 0
    # Soft supports drop shares below 1e-10 that eta keeps, so with leaf
    # values of order 1 eta and a fresh sum differ by about 1e-10 per move
    # that left such a share; hard trees differ by rounding only.
    tol <- if (cs$soft) 1e-8 else 1e-12
    res <- if (group) h$group_checked_run(setup, 100, tol) else h$checked_run(setup, 150, tol)
    expect_equal(res$eta_failures, 0L, info = cs$name)
    expect_equal(res$undo_failures, 0L, info = cs$name)
    # Supports held between moves are those a fresh split from the root
    # gives, and a soft tree's internal nodes below the root hold none.
    expect_equal(res$support_failures, 0L, info = cs$name)
    # The trees of a group agree in shape, rules, supports and width.
    if (group) expect_equal(res$shape_failures, 0L, info = cs$name)
    # Both outcomes of every move kind must have been exercised.
    moves <- if (cs$soft) 1:4 else 1:3
    expect_true(all(res$counts[moves, 2:3] > 0),
                info = paste(cs$name, paste(res$counts, collapse = " ")))
  }
})

test_that("identical seeds give identical sweeps, and the forest-level updates obey their switches", {
  h <- load_harness("moves.cpp")
  set.seed(3)
  setup <- moves_setup(num_trees = 5, zero_weights = FALSE, soft = TRUE)
  setup$update_s <- TRUE
  setup$update_sigma_mu <- TRUE
  set.seed(11)
  a <- h$forest_run(setup, 30, TRUE)
  set.seed(11)
  b <- h$forest_run(setup, 30, TRUE)
  expect_identical(a, b)
  expect_lt(a$eta_error, 1e-8)  # soft: see the test above
  # The leaf scale was redrawn and handed to the context; s was redrawn.
  expect_false(a$sigma_mu == setup$sigma_mu)
  expect_identical(a$ctx_sigma_mu, a$sigma_mu)
  expect_false(isTRUE(all.equal(as.vector(a$s), c(0.5, 0.5))))
  # Shared sparsity: update_forest leaves s to the caller.
  set.seed(11)
  c <- h$forest_run(setup, 30, FALSE)
  expect_identical(as.vector(c$s), c(0.5, 0.5))
  # With gamma 0 nothing grows but every leaf value still moves.
  set.seed(11)
  flat <- h$forest_run(modifyList(setup, list(gamma = 0)), 3, TRUE)
  expect_length(flat$mu, setup$num_trees)
  expect_true(all(flat$mu != 0))
  # Each opt-in move: reproducible under a seed, eta kept in step, and (soft
  # trees) other draws than the default sweep's.
  variants <- list(
    "widths scaled together" = list(set = list(scale_bandwidths = TRUE), tol = 1e-8,
                                    differs = "bandwidth"),
    "leaves drawn jointly" = list(set = list(joint_leaves = TRUE), tol = 1e-8, differs = "mu"),
    "hard, any node changes" = list(set = list(soft = FALSE, change_any_node = TRUE),
                                    tol = 1e-12, differs = NULL)
  )
  for (nm in names(variants)) {
    v <- variants[[nm]]
    opt <- modifyList(setup, v$set)
    set.seed(11)
    run <- h$forest_run(opt, 30, TRUE)
    set.seed(11)
    expect_identical(h$forest_run(opt, 30, TRUE), run, info = nm)
    expect_lt(run$eta_error, v$tol)
    if (!is.null(v$differs)) {
      expect_false(identical(run[[v$differs]], a[[v$differs]]), info = nm)
    }
  }
})

test_that("the gate-width move runs on its schedule and adapts its step within bounds", {
  h <- load_harness("moves.cpp")
  set.seed(5)
  soft <- moves_setup(soft = TRUE, zero_weights = FALSE, bandwidth_every = 3L)
  sched <- h$width_schedule(soft, 60, TRUE, log(5))
  changed <- sched[sched[, 2] == 1, 1]
  expect_true(length(changed) > 0)
  expect_true(all(changed %% 3 == 0))
  hard <- h$width_schedule(modifyList(soft, list(soft = FALSE)), 30, TRUE, log(5))
  expect_true(all(hard[, 2] == 0 & hard[, 3] == 0))
  # From 4.6 an acceptance is clamped to ln 100 exactly; a rejection steps
  # down by 0.44 / sqrt(1 + num_adapt / 50).
  steps <- h$step_after_bandwidth(soft, 200, 4.6)
  acc <- steps[, 1] == 1
  expect_true(any(acc) && any(!acc))
  expect_true(all(steps[acc, 2] == 4.605170185988092))
  n_adapt <- seq_len(nrow(steps))
  expect_equal(steps[!acc, 2], 4.6 - 0.44 / sqrt(1 + n_adapt[!acc] / 50))
  # Left to adapt, the step settles where about 44% of proposals pass. Each
  # move changes the step by g (0.56 or -0.44), so over the second half
  # sum(g * (accepted - 0.44)) is the net change of the step, at most ln 100
  # in size; with sum(g) near 250 there, the acceptance rate is within 0.02
  # of 0.44 unless the step is stuck at a bound.
  long <- h$width_schedule(modifyList(soft, list(bandwidth_every = 1L)), 8000, TRUE,
                           log(5))
  adapted <- diff(c(0, long[, 3])) == 1
  tail <- adapted & seq_len(nrow(long)) > nrow(long) / 2
  expect_gt(sum(tail), 2000)
  expect_lt(abs(mean(long[tail, 2]) - 0.44), 0.03)
  expect_true(all(long[, 4] >= 0.01980262729617973 & long[, 4] <= 4.605170185988092))
})
