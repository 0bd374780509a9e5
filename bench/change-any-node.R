# Does letting the rule-change move pick any internal node (control
# change_any_node = TRUE) make hard-tree chains mix faster per CPU second?
# Paired by seed: for each data set and seed, sylvanix hard trees with the
# default move and with change_any_node, and dbarts::bart2 for reference;
# 4 chains x (500 warm-up + 500 kept) sweeps, 200 trees. Reports bulk ESS
# and split R-hat of sigma and of the in-sample mean squared residual (mse)
# per draw, and ESS per CPU second (whole fit, one thread). Results go to
# bench/results/change-any-node.md.
#
#   R_LIBS=lib:/work/peers-lib nice -n 10 Rscript bench/change-any-node.R seeds=1,2,3
#
# Arguments: `sets=boston,friedman1k`, `seeds=1,2,3`, `warmup=`, `draws=`,
# `soft=1` for soft trees.
suppressPackageStartupMessages(library(sylvanix))
source("bench/compare-common.R")

warmup <- as.integer(arg("warmup", 500))
draws <- as.integer(arg("draws", 500))
sets <- strsplit(arg("sets", "boston,friedman1k"), ",")[[1]]
seeds <- as.integer(strsplit(arg("seeds", "1,2,3"), ",")[[1]])
chains <- 4L
soft <- arg("soft", "0") == "1"
trees <- if (soft) "soft" else "hard"

rhat <- sylvanix:::split_rhat
ess <- sylvanix:::bulk_ess
cpu <- function() sum(proc.time()[c("user.self", "sys.self", "user.child", "sys.child")])
mean_sq_residual <- function(fitted, y) rowMeans(sweep(fitted, 2, y)^2)

data_set <- function(name) {
  switch(name,
    boston = {
      B <- MASS::Boston
      list(X = as.matrix(B[, setdiff(names(B), "medv")]), y = B$medv)
    },
    friedman1k = friedman_data(1000, 1))
}

fit_sylvanix <- function(d, seed, any_node) {
  t0 <- cpu()
  fit <- suppressWarnings(sylvanix(
    stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = d$y, d$X),
    soft = soft, chains = chains, cores = 1, warmup = warmup, draws = draws, seed = seed, refresh = 0,
    control = sylvanix_control(change_any_node = any_node)))
  secs <- cpu() - t0
  pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
  list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(draws)),
       mse = matrix(mean_sq_residual(posterior_epred(fit), d$y), draws, chains), cpu = secs)
}

fit_dbarts <- function(d, seed) {
  t0 <- cpu()
  fit <- dbarts::bart2(d$X, d$y, n.chains = chains, n.threads = 1L, n.burn = warmup,
                       n.samples = draws, n.trees = num_trees, verbose = FALSE, seed = seed,
                       keepTrees = FALSE)
  secs <- cpu() - t0
  list(sigma = t(fit$sigma),
       mse = vapply(seq_len(chains), function(c) mean_sq_residual(fit$yhat.train[c, , ], d$y),
                    numeric(draws)), cpu = secs)
}

summarise <- function(set, seed, label, r) {
  data.frame(data = set, seed = seed, method = label,
             rhat_sigma = round(rhat(r$sigma), 3), ess_sigma = round(ess(r$sigma)),
             rhat_mse = round(rhat(r$mse), 3), ess_mse = round(ess(r$mse)),
             cpu_s = round(r$cpu, 1),
             ess_sigma_per_s = round(ess(r$sigma) / r$cpu, 2),
             ess_mse_per_s = round(ess(r$mse) / r$cpu, 2), stringsAsFactors = FALSE)
}

rows <- list()
for (set in sets) {
  d <- data_set(set)
  for (seed in seeds) {
    runs <- list(fit_sylvanix(d, seed, FALSE), fit_sylvanix(d, seed, TRUE), fit_dbarts(d, seed))
    names(runs) <- c(paste("sylvanix", trees), paste0("sylvanix ", trees, ", any node"),
                     "dbarts::bart2")
    for (label in names(runs)) {
      row <- summarise(set, seed, label, runs[[label]])
      print(row, row.names = FALSE)
      rows[[length(rows) + 1L]] <- row
    }
  }
}
table <- do.call(rbind, rows)

# Paired by data set and seed: any node against the default move.
paired <- do.call(rbind, lapply(split(table, paste(table$data, table$seed)), function(t) {
  base <- t[t$method == paste("sylvanix", trees), ]
  any <- t[t$method == paste0("sylvanix ", trees, ", any node"), ]
  data.frame(data = base$data, seed = base$seed,
             cpu_ratio = round(any$cpu_s / base$cpu_s, 2),
             ess_sigma_per_s_ratio = round(any$ess_sigma_per_s / base$ess_sigma_per_s, 2),
             ess_mse_per_s_ratio = round(any$ess_mse_per_s / base$ess_mse_per_s, 2))
}))

md <- function(t) c(paste("|", paste(names(t), collapse = " | "), "|"),
                    paste("|", paste(rep("---", ncol(t)), collapse = " | "), "|"),
                    apply(t, 1, function(r) paste("|", paste(trimws(r), collapse = " | "), "|")))
out <- c(
  "# Rule changes at any node", "",
  sprintf("%s; R %s; sylvanix %s, dbarts %s; %s trees; %d chains x (%d warm-up + %d kept) sweeps, %d trees, seeds %s.",
          format(Sys.time(), "%Y-%m-%d %H:%M %Z"), getRversion(), utils::packageVersion("sylvanix"),
          utils::packageVersion("dbarts"), trees, chains, warmup, draws, num_trees,
          paste(seeds, collapse = ", ")),
  "CPU seconds are the whole fit (warm-up included), one thread; ESS per second = bulk ESS / CPU seconds; `mse` is the in-sample mean squared residual of each draw.",
  "", md(table), "", "Paired by seed, any node over the default move:", "", md(paired))
dir.create("bench/results", showWarnings = FALSE)
writeLines(out, file.path("bench/results", paste0("change-any-node", if (soft) "-soft", ".md")))
cat(out, sep = "\n")
