# Small wrappers around the fit, predict and tree_uses routines for the tests,
# and an encoder for hand-made stored trees.

sylvanix_call <- function(name, ...) {
  .Call(paste0("_sylvanix_sylvanix_", name), ..., PACKAGE = "sylvanix")
}

# --- stored-tree records (columns and codes 0-based, as the routines want) ---
rec_leaf <- function(mu, cut = 0) c(1, 0, cut, 0, mu, 0)
rec_num <- function(var, cut, left, right, missing = 0) {
  c(0, var, cut, missing, 0, 0, left, right)
}
rec_cat <- function(var, levels_left, num_levels, left, right, missing = 0) {
  words <- numeric(ceiling(num_levels / 32))
  for (v in levels_left) {
    words[v %/% 32 + 1] <- words[v %/% 32 + 1] + 2^(v %% 32)
  }
  c(0, var, 0, missing, 0, length(words), words, left, right)
}
# Stored chain from a list of encoded trees (draw by draw, forest by forest).
chain <- function(trees) {
  list(forest_flat = unlist(trees),
       tree_start = as.integer(cumsum(c(0, vapply(trees, length, 1)))))
}

# Leaf counts and leaf values of every stored tree of a fit, read straight
# from the records.
stored_trees <- function(forest_flat, tree_start) {
  n <- length(tree_start) - 1
  leaves <- integer(n)
  values <- vector("list", n)
  for (j in seq_len(n)) {
    p <- tree_start[j] + 1
    end <- tree_start[j + 1]
    v <- numeric(0)
    while (p <= end) {
      w <- forest_flat[p + 5]
      if (forest_flat[p] > 0.5) v <- c(v, forest_flat[p + 4])
      p <- p + 6 + w
    }
    leaves[j] <- length(v)
    values[[j]] <- v
  }
  list(leaves = leaves, values = values)
}

call_predict <- function(X, flat, tree_start, num_trees, num_draws,
                         iterations = seq_len(num_draws) - 1L,
                         bandwidth = NULL, soft = FALSE, gate = 1L,
                         Xcat = matrix(0L, nrow(X), 0), tree_mask = integer(0)) {
  S <- sum(num_trees)
  if (is.null(bandwidth)) bandwidth <- matrix(0.1, num_draws, max(1, S))
  sylvanix_call("predict", X, as.numeric(flat), as.integer(tree_start), bandwidth,
                length(num_trees), as.integer(num_trees), as.integer(num_draws),
                soft, as.integer(gate), as.integer(iterations), Xcat,
                as.integer(tree_mask))
}

call_tree_uses <- function(flat, tree_start, num_trees, num_draws, vars, cat_vars = integer(0)) {
  sylvanix_call("tree_uses", as.numeric(flat), as.integer(tree_start),
                length(num_trees), as.integer(num_trees), as.integer(num_draws),
                as.integer(vars), as.integer(cat_vars))
}

# --- fit ---------------------------------------------------------------------

# Group map with one numeric group per column of X.
identity_groups <- function(p) {
  list(i = seq_len(p) - 1L, p = 0:p, x = rep(1, p), Dim = c(p, p))
}

fit_control <- function(K = 1, num_trees = rep(20L, K), ...) {
  ctl <- list(
    num_trees = as.integer(num_trees), num_burn = 50L, num_thin = 1L,
    num_draws = 50L, num_print = 0L, verbose = FALSE, soft = FALSE, gate = 1L,
    sigma_mu = rep(0.5 / sqrt(num_trees[1]), K), sigma_mu_ramp = 0,
    bandwidth_every = 1, update_bandwidth = FALSE, bandwidth = 0.1,
    update_alpha = FALSE, update_s = FALSE, update_sigma_mu = TRUE,
    alpha_shape_2 = 1, alpha_shape_1 = 0.5, alpha_scale = 0, alpha = 1,
    beta = 2, gamma = 0.95, update_tau = TRUE
  )
  utils::modifyList(ctl, list(...))
}

# Calls the fit routine with defaults for everything not given.
call_fit <- function(X, y, control = fit_control(), family = "gaussian",
                     link = "identity", spec = list(sigma_hat = 1),
                     w = rep(1, length(y)), K = length(control$num_trees),
                     offset = matrix(0, K, nrow(X)),
                     has_na = as.integer(colSums(is.na(X)) > 0),
                     group_map = identity_groups(ncol(X)), ranef = list(),
                     Xcat = matrix(0L, nrow(X), 0), cat_column = integer(0),
                     num_levels = integer(group_map$Dim[2]),
                     basis = matrix(0, nrow(X), 0)) {
  sylvanix_call("fit", X, has_na, y, w, offset, group_map, family, link, spec,
                control, ranef, Xcat, as.integer(cat_column),
                as.integer(num_levels), basis)
}

# Predictions of every kept draw of a fit at the training data.
predict_fit <- function(fit, X, soft, gate = 1L, Xcat = matrix(0L, nrow(X), 0)) {
  D <- nrow(fit$sigma_mu)
  call_predict(X, fit$forest_flat, fit$tree_start, fit$num_trees, D,
               bandwidth = fit$bandwidth, soft = soft, gate = gate, Xcat = Xcat)
}

friedman <- function(n, p = 10, sd = 1) {
  X <- matrix(stats::runif(n * p), n, p)
  f <- 10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 + 10 * X[, 4] + 5 * X[, 5]
  list(X = X, f = f, y = f + stats::rnorm(n, 0, sd))
}

# Standard error of a mean of an autocorrelated series, by batch means.
batch_se <- function(x, batches = 20) {
  b <- split(x, cut(seq_along(x), batches, labels = FALSE))
  stats::sd(vapply(b, mean, 1)) / sqrt(batches)
}

# The mean of a chain's series must lie within 4.5 batch-means standard
# errors of its target (a false alarm about once in 150,000 checks for a
# normal estimate); a series that never moves fails.
expect_mc_mean <- function(series, target, info = NULL) {
  est <- mean(series)
  se <- batch_se(series)
  expect_lt(abs(est - target), 4.5 * se + 1e-12, label = paste(info, "mean"))
  expect_gt(se, 0, label = paste(info, "batch-means standard error"))
}
