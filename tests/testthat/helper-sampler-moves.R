# A fixture list for the sampler harnesses (harness/moves_fixture.h): n
# observations, two numeric columns (the second partly missing) as two
# groups, or one categorical column with four levels and missing codes as the
# only group; a Gaussian family (K = 1) or the location-scale one (K = 2,
# whose forest 1 is the log standard deviation).
moves_setup <- function(n = 30, categorical = FALSE, soft = FALSE, gamma = 0.95,
                        beta = 1, num_trees = 1, zero_weights = TRUE,
                        block_eval = FALSE, bandwidth_every = 1L, gate = 0L,
                        update_bandwidth = TRUE, bandwidth_with_leaves = FALSE,
                        scale_bandwidths = FALSE, width_scale_step = 0.1,
                        change_any_node = FALSE, joint_leaves = FALSE,
                        family = "gaussian",
                        forest = if (family == "gaussian") 0L else 1L) {
  x1 <- runif(n)
  X <- cbind(x1, runif(n))
  X[sample(n, n %/% 5), 2] <- NaN
  if (categorical) {
    Xcat <- matrix(sample(-1:3, n, replace = TRUE), n, 1)
    group_map <- matrix(c(1, 0), 2, 1)
    num_levels <- 4L
  } else {
    Xcat <- matrix(0L, n, 0)
    group_map <- diag(2)
    num_levels <- c(0L, 0L)
  }
  y <- sin(6 * x1) + rnorm(n, sd = 0.3)
  K <- if (family == "gaussian") 1 else 2
  list(X = X, has_na = c(0L, 1L), Xcat = Xcat, cat_column = 0L,
       num_levels = num_levels, group_map = group_map,
       sigma_mu = 0.7, gamma = gamma, beta = beta, soft = soft, bandwidth = 0.1,
       update_bandwidth = update_bandwidth, bandwidth_every = bandwidth_every,
       bandwidth_with_leaves = bandwidth_with_leaves,
       scale_bandwidths = scale_bandwidths, width_scale_step = width_scale_step,
       change_any_node = change_any_node, joint_leaves = joint_leaves,
       gate = gate, y = y, w = if (zero_weights) rep(0, n) else rep(1, n),
       sigma = 0.5, offset = matrix(rnorm(K * n, sd = 0.5), K, n),
       block_eval = block_eval,
       num_trees = num_trees, update_s = FALSE, update_sigma_mu = FALSE,
       family = family, forest = forest, exact_quadratic = TRUE)
}

# A setup on one numeric column x (sorted increasingly; X holds it twice, the
# second copy never split) for the exact posterior tests, with the family,
# forest and evaluation switches of case cs.
one_column_setup <- function(setup, x, sigma_mu, cs) {
  setup$X <- cbind(x, x)
  setup$has_na <- c(0L, 0L)
  setup$group_map <- matrix(c(1, 0), 2, 1)
  setup$w <- rep(1, length(x))
  setup$sigma_mu <- sigma_mu
  setup$family <- cs$family
  setup$forest <- cs$forest
  setup$exact_quadratic <- cs$quad
  setup$block_eval <- isTRUE(cs$block)
  setup
}
