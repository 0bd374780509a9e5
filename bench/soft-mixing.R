# Mixing of soft trees with the gate widths updated (leaf values held while
# a width moves, or moved with it, or all widths also scaled together once
# per sweep; or each tree's leaf values drawn jointly) and held fixed, and, when a second library is given, the
# default fits from that build side by side: R-hat and bulk ESS of sigma,
# the leaf scale, f(x) at 50 training rows, the mean and spread of the
# trees' log widths, the leaf values' spread within trees and the in-sample
# mean squared residual; how often a tree's width changes per width move,
# and CPU per sweep. Each fit runs in its own process so that every variant
# loads its own library.
#
#   R_LIBS=lib:/work/peers-lib nice -n 10 Rscript bench/soft-mixing.R \
#     [before=<library>] [sets=boston,friedman1k] [seeds=1,2] [warmup=500] [draws=500] \
#     [variants=held,with_leaves,scaled,fixed,joint] [out=<file>]
#
# The table goes to `out` (by default /tmp/soft-mixing.md), to be copied as a
# dated section into bench/results/soft-mixing.md.
args <- commandArgs(trailingOnly = TRUE)
chains <- 4L
n_points <- 50L

if (length(args) && args[1] == "child") {
  # child SET SEED MODE WARMUP DRAWS OUT, MODE one of fixed, held, with_leaves, scaled,
  # joint
  suppressPackageStartupMessages(library(sylvanix))
  here <- "bench"
  source("bench/compare-common.R")
  set <- args[2]
  seed <- as.integer(args[3])
  mode <- args[4]
  warmup <- as.integer(args[5])
  draws <- as.integer(args[6])
  d <- if (set == "boston") {
    B <- MASS::Boston
    list(X = as.matrix(B[, setdiff(names(B), "medv")]), y = B$medv)
  } else {
    friedman_data(1000, 1)
  }
  set.seed(99)
  rows <- sample(nrow(d$X), n_points)
  t0 <- proc.time()
  fit <- suppressWarnings(sylvanix(
    stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = d$y, d$X),
    soft = TRUE, chains = chains, cores = 1, warmup = warmup, draws = draws, seed = seed,
    refresh = 0, control = sylvanix_control(update_bandwidth = mode != "fixed",
                                            bandwidth_with_leaves = mode == "with_leaves",
                                            joint_leaves = mode == "joint",
                                            scale_bandwidths = mode == "scaled")))
  t1 <- proc.time()
  pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
  f <- posterior_epred(fit)[, rows]
  every <- 5  # the default bandwidth_every
  changes <- vapply(fit$chains, function(ch) mean(diff(ch$bandwidth) != 0), numeric(1))
  # Log widths, draws x chains x trees.
  log_width <- simplify2array(lapply(fit$chains, function(ch) log(ch$bandwidth)))
  log_width <- aperm(log_width, c(1, 3, 2))
  # Per draw, the mean square of the leaf values about their tree's mean
  # (numeric splits only: every stored node is 6 numbers).
  trees <- length(fit$chains[[1]]$bandwidth[1, ])
  within <- vapply(fit$chains, function(ch) {
    m <- matrix(ch$forest_flat, 6)
    tree <- findInterval(seq_len(ncol(m)) - 1, ch$tree_start / 6) - 1
    leaf <- m[1, ] == 1
    mu <- m[5, leaf]
    tr <- tree[leaf]
    dev2 <- (mu - ave(mu, tr))^2
    as.vector(tapply(dev2, tr %/% trees, mean))
  }, numeric(draws))
  fitted <- posterior_epred(fit)
  mse <- matrix(rowMeans(sweep(fitted, 2, d$y)^2), draws)
  saveRDS(list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(draws)),
               leaf = vapply(pars, function(p) p[, "leaf_sd"], numeric(draws)),
               f = array(f, c(draws, chains, n_points)),
               width_changes = mean(changes) * every,
               mean_log_width = apply(log_width, c(1, 2), mean),
               sd_log_width = apply(log_width, c(1, 2), stats::sd),
               within = within, mse = mse,
               tree_width_ess = stats::median(apply(log_width, 3, sylvanix:::bulk_ess)),
               cpu = sum((t1 - t0)[c("user.self", "sys.self", "user.child", "sys.child")]) / (chains * (warmup + draws))),
          args[7])
  quit(save = "no")
}

source("bench/child-common.R")
sets <- strsplit(arg("sets", "boston,friedman1k"), ",")[[1]]
seeds <- as.integer(strsplit(arg("seeds", "1,2"), ",")[[1]])
modes <- strsplit(arg("variants", "held,with_leaves,fixed"), ",")[[1]]
warmup <- arg("warmup", "500")
draws <- arg("draws", "500")
libs <- c(current = Sys.getenv("R_LIBS"))
before <- arg("before", "")
if (nzchar(before)) libs <- c(before = paste(before, Sys.getenv("R_LIBS"), sep = ":"), libs)

library(sylvanix)
rhat <- sylvanix:::split_rhat
ess <- sylvanix:::bulk_ess

run_child <- function(lib, set, seed, mode) {
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(out))
  system2(file.path(R.home("bin"), "Rscript"),
          c("bench/soft-mixing.R", "child", set, seed, mode, warmup, draws, out),
          env = paste0("R_LIBS=", lib))
  if (file.exists(out)) readRDS(out) else NULL
}

summarise <- function(r) {
  f_rhat <- apply(r$f, 3, rhat)
  f_ess <- apply(r$f, 3, ess)
  data.frame(rhat_sigma = rhat(r$sigma), ess_sigma = ess(r$sigma),
             rhat_leaf = rhat(r$leaf), ess_leaf = ess(r$leaf),
             rhat_f_median = stats::median(f_rhat), ess_f_median = stats::median(f_ess),
             f_over_1.05 = mean(f_rhat > 1.05), width_changes = r$width_changes,
             rhat_mean_log_width = rhat(r$mean_log_width),
             ess_mean_log_width = ess(r$mean_log_width),
             ess_tree_log_width = r$tree_width_ess,
             rhat_sd_log_width = rhat(r$sd_log_width),
             rhat_within = rhat(r$within), ess_within = ess(r$within),
             rhat_mse = rhat(r$mse), ess_mse = ess(r$mse),
             cpu_ms_per_sweep = 1000 * r$cpu)
}

rows <- list()
for (set in sets) for (seed in seeds) {
  current <- libs[["current"]]
  labels <- c(held = "widths updated, leaves held", with_leaves = "widths updated with leaves",
              scaled = "widths updated and scaled together", fixed = "widths fixed",
              joint = "widths updated, leaves drawn jointly")
  variants <- lapply(modes, function(m) list(label = labels[[m]], lib = current, mode = m))
  if (nzchar(before)) {
    variants <- c(list(list(label = "before: widths updated", lib = libs[["before"]],
                            mode = "held")), variants)
  }
  for (v in variants) {
    r <- run_child(v$lib, set, seed, v$mode)
    if (is.null(r)) next
    row <- cbind(data.frame(data = set, seed = seed, variant = v$label), summarise(r))
    print(row, digits = 3, row.names = FALSE)
    rows[[length(rows) + 1L]] <- row
  }
}
table <- do.call(rbind, rows)
num <- vapply(table, is.numeric, logical(1))
table[num] <- lapply(table[num], function(x) signif(x, 3))
out <- c("# Soft trees: mixing with gate widths updated and fixed", "",
         sprintf("%s; %d chains x (%s warm-up + %s kept) sweeps, 200 trees, soft; f(x) at %d training rows.",
                 format(Sys.time(), "%Y-%m-%d %H:%M %Z"), chains, warmup, draws, n_points),
         "width_changes: share of width moves after which a tree's width differs (trees that are one leaf always change).",
         "mean_log_width: the mean over trees of log width; ess_tree_log_width: median over trees of the bulk ESS of a tree's log width.",
         "cpu_ms_per_sweep: whole fit CPU over chains x sweeps.", "",
         paste("|", paste(names(table), collapse = " | "), "|"),
         paste("|", paste(rep("---", ncol(table)), collapse = " | "), "|"),
         apply(table, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
writeLines(out, arg("out", "/tmp/soft-mixing.md"))
cat(out, sep = "\n")
