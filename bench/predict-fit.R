# One fit of the prediction benchmark and its timed predictions, in a process
# of its own. Called by bench/predict.R:
#   Rscript bench/predict-fit.R KEY SEED DRAWS REPS OUTFILE [LIB]
# KEY is hard, soft or dbarts, or path (hand-made trees: one root-to-leaf
# path against a full tree of the same depth). LIB, when given, is put first
# on the library path, so that an older build of sylvanix can be timed in the
# same run. The figures go to OUTFILE as an RDS list.

args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
if (length(args) >= 6 && nzchar(args[6])) .libPaths(c(args[6], .libPaths()))
source(file.path(here, "compare-common.R"))

key <- args[1]
seed <- as.integer(args[2])
draws <- as.integer(args[3])
reps <- as.integer(args[4])
outfile <- args[5]
n_train <- 1000L
n_test <- 1000L
warmup <- 300L  # the trees have stopped growing well before this (see README)

# Median CPU seconds of `reps` calls of f(), after one untimed call.
timed <- function(f) {
  f()
  cpu <- vapply(seq_len(reps), function(i) {
    gc()
    t0 <- proc.time()
    f()
    cpu_seconds(proc.time() - t0)
  }, 0)
  median(cpu)
}

# Mean number of leaves per stored tree (sylvanix) or per kept tree (dbarts).
mean_leaves <- function(fit) {
  if (key == "dbarts") {
    trees <- dbarts::extract(fit, "trees")
    return(mean(trees$var == -1L) * nrow(trees) / (draws * num_trees))
  }
  ch <- fit$chains[[1]]
  flat <- ch$forest_flat
  starts <- ch$tree_start
  leaves <- 0
  p <- 1
  while (p <= length(flat)) {
    leaves <- leaves + (flat[p] > 0.5)
    p <- p + 6 + flat[p + 5]
  }
  leaves / (length(starts) - 1)
}

# Hand-made trees of depth `depth` over rows that all follow one path: a full
# tree (2^(depth+1) - 1 nodes) and a spine (2 depth + 1 nodes). A walk that
# follows the path costs the same on both; one that visits every node does not.
path_case <- function(depth, n) {
  leaf <- function(mu) c(1, 0, 0, 0, mu, 0)
  full <- function(d) if (d == 0) leaf(1) else c(0, 0, 0.5, 0, 0, 0, full(d - 1), full(d - 1))
  spine <- function(d) if (d == 0) leaf(1) else c(0, 0, 0.5, 0, 0, 0, spine(d - 1), leaf(0))
  X <- matrix(0.25, n, 1)
  run <- function(flat) {
    function() .Call("_sylvanix_sylvanix_predict", X, flat, c(0L, length(flat)), matrix(0.1),
                     1L, 1L, 1L, FALSE, 1L, 0L, matrix(0L, n, 0), integer(), PACKAGE = "sylvanix")
  }
  list(full = timed(run(full(depth))), spine = timed(run(spine(depth))),
       nodes_full = 2^(depth + 1) - 1, nodes_spine = 2 * depth + 1)
}

pkg <- if (key == "dbarts") "dbarts" else "sylvanix"
load_package(pkg)
result <- if (key == "path") {
  path_case(depth = 13L, n = 20000L)
} else {
  d <- friedman_data(n_train, seed, n_test)
  fit <- fit_model(key, d, warmup, draws, seed)
  newdata <- as.data.frame(d$X_test)
  predict_once <- switch(key,
    dbarts = function() predict(fit, d$X_test, type = "bart"),
    function() sylvanix::posterior_linpred(fit, newdata = newdata)
  )
  cpu <- timed(predict_once)
  core <- NA_real_
  if (key != "dbarts") {
    # the native routine alone, without the data preparation around it
    m <- sylvanix:::apply_design(fit$design, newdata)
    ch <- fit$chains[[1]]
    core <- timed(function() sylvanix:::native_predict(ch, m$X, m$Xcat, seq_len(draws),
                                                       fit$settings$soft, fit$settings$gate))
  }
  list(cpu = cpu, core = core, leaves = mean_leaves(fit),
       units = as.numeric(n_test) * num_trees * draws,
       version = as.character(utils::packageVersion(pkg)))
}
saveRDS(result, outfile)
