# How long the chains must run before a fit passes sylvanix's own
# convergence check (R/diagnostics.R: split R-hat of sigma and of the leaf
# scale at most 1.05, bulk ESS of sigma at least 100, at most 5% of the
# fitted values at 200 evenly spaced training rows with R-hat above 1.05),
# for sylvanix's hard trees (default, and with the leaf scale held fixed)
# and for dbarts::bart2 judged by the same rule, on the demo's data,
# MASS::Boston, Friedman's function at n = 1,000 and 10,000 and a
# 20,000-row case with small noise.
#
# Each seed runs four chains once: 500 warm-up sweeps (sylvanix's ramp of
# the leaf scale and its warm-up adaptation happen there) and `length` kept
# sweeps. Every setting of warm-up W >= 500, kept draws D and thinning T is
# then read off that run as the window of kept sweeps W - 500 + T, ...,
# W - 500 + D T, which is what a fit with those settings draws, except that
# the warm-up beyond 500 sweeps runs without adaptation. The runs are cached
# (`store=`), so the report can be redone without refitting.
#
#   R_LIBS=lib:/work/peers-lib nice -n 10 Rscript bench/convergence-length.R
#
# Arguments: `sets=demo,boston,friedman1k,friedman10k,smallnoise20k`,
# `variants=hard,hard_fixed_leaf,dbarts`, `seeds=` (default 1,2,3 on the
# three small sets, 1,2 on the big ones), `length=` kept sweeps per chain
# (default 7500 on the small sets, 2500 on the big ones), `store=` the
# cache of runs, `report=0` to fit without writing the report, `out=` the
# report (default bench/results/convergence-length.md).
suppressPackageStartupMessages(library(sylvanix))
source("bench/compare-common.R")

split_arg <- function(name, default) strsplit(arg(name, default), ",")[[1]]

all_sets <- c("demo", "boston", "friedman1k", "friedman10k", "smallnoise20k")
all_variants <- c(hard = "sylvanix hard", hard_fixed_leaf = "sylvanix hard, leaf sd fixed",
                  dbarts = "dbarts::bart2")
big <- c("friedman10k", "smallnoise20k")
sets <- intersect(split_arg("sets", paste(all_sets, collapse = ",")), all_sets)
variants <- intersect(split_arg("variants", paste(names(all_variants), collapse = ",")),
                      names(all_variants))
seeds_of <- function(set) {
  s <- arg("seeds", "")
  if (nzchar(s)) as.integer(strsplit(s, ",")[[1]]) else if (set %in% big) 1:2 else 1:3
}
length_of <- function(set) as.integer(arg("length", if (set %in% big) 2500 else 7500))
store <- arg("store", file.path(tools::R_user_dir("sylvanix", "cache"), "convergence-length"))
out <- arg("out", "bench/results/convergence-length.md")
dir.create(store, recursive = TRUE, showWarnings = FALSE)

base_warmup <- 500L
chains <- 4L
rhat_limit <- sylvanix:::rhat_limit
ess_limit <- sylvanix:::ess_limit
share_limit <- sylvanix:::fitted_share_limit

# The demo's training rows (tools/demo.R), chas a factor for sylvanix as
# there; the other sets as in bench/mixing.R. `frame` is what sylvanix gets,
# `X` the numeric matrix dbarts gets.
data_set <- function(name) {
  if (name %in% c("demo", "boston")) {
    B <- MASS::Boston
    if (name == "demo") {
      set.seed(2024)
      B <- B[-sample(nrow(B), 100), ]
    }
    frame <- transform(B, chas = factor(chas, labels = c("no", "yes")))
    return(list(frame = frame, X = as.matrix(B[names(B) != "medv"]), y = B$medv))
  }
  d <- switch(name, friedman1k = friedman_data(1000, 1), friedman10k = friedman_data(10000, 2),
              smallnoise20k = small_noise_data(20000, 3))
  list(frame = data.frame(medv = d$y, d$X), X = d$X, y = d$y)
}

# The training rows whose fitted values the check reads.
check_rows <- function(n) unique(round(seq(1, n, length.out = min(n, sylvanix:::fitted_rows_checked))))

cpu <- function() sum(proc.time()[c("user.self", "sys.self")])

# One run: sigma and the leaf scale as sweeps x chains, the fitted values at
# the check rows as sweeps x chains x rows, and the CPU seconds of the fit.
run_sylvanix <- function(d, seed, length, fixed_leaf) {
  rows <- check_rows(nrow(d$frame))
  t0 <- cpu()
  fit <- suppressWarnings(sylvanix(
    medv ~ ., data = d$frame, chains = chains, cores = 1, warmup = base_warmup, draws = length,
    seed = seed, refresh = 0, test = d$frame[rows, ], keep_trees = FALSE, keep_fitted = FALSE,
    control = sylvanix_control(update_sigma_mu = !fixed_leaf)))
  secs <- cpu() - t0
  pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
  f <- vapply(fit$chains, function(ch) ch$test[[1]], matrix(0, length, length(rows)))
  list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(length)),
       leaf = if (fixed_leaf) NULL else vapply(pars, function(p) p[, "leaf_sd"], numeric(length)),
       f = aperm(f, c(1L, 3L, 2L)), cpu = secs)
}

run_dbarts <- function(d, seed, length) {
  rows <- check_rows(nrow(d$X))
  t0 <- cpu()
  fit <- dbarts::bart2(d$X, d$y, test = d$X[rows, , drop = FALSE], n.chains = chains,
                       n.threads = 1L, n.burn = base_warmup, n.samples = length, n.trees = 200L,
                       verbose = FALSE, seed = seed, keepTrees = FALSE, keepTrainingFits = FALSE)
  secs <- cpu() - t0
  list(sigma = t(fit$sigma), leaf = NULL, f = aperm(fit$yhat.test, c(2L, 1L, 3L)), cpu = secs)
}

run_file <- function(set, variant, seed) {
  file.path(store, sprintf("%s-%s-%d-%d.rds", set, variant, seed, length_of(set)))
}

fit_all <- function() {
  for (set in sets) {
    d <- NULL
    for (variant in variants) for (seed in seeds_of(set)) {
      file <- run_file(set, variant, seed)
      if (file.exists(file)) next
      if (is.null(d)) d <- data_set(set)
      load <- utils::read.table("/proc/loadavg")[[1]]
      r <- switch(variant,
        hard = run_sylvanix(d, seed, length_of(set), FALSE),
        hard_fixed_leaf = run_sylvanix(d, seed, length_of(set), TRUE),
        dbarts = run_dbarts(d, seed, length_of(set)))
      r$load <- load
      r$sweeps <- chains * (base_warmup + length_of(set))
      saveRDS(r, file)
      cat(sprintf("%s %s seed %d: %.0f s CPU (load %.1f)\n", set, variant, seed, r$cpu, load))
    }
  }
}

# The check on the window a fit with `warmup`, `draws` and `thin` keeps.
judge <- function(r, warmup, draws, thin) {
  idx <- warmup - base_warmup + thin * seq_len(draws)
  sig <- r$sigma[idx, , drop = FALSE]
  f_rhat <- sylvanix:::split_rhat_many(r$f[idx, , , drop = FALSE])
  out <- c(rhat_sigma = sylvanix:::split_rhat(sig), ess_sigma = sylvanix:::bulk_ess(sig),
           rhat_leaf = if (is.null(r$leaf)) NA else sylvanix:::split_rhat(r$leaf[idx, , drop = FALSE]),
           share_f = mean(f_rhat > rhat_limit), share_f_1.1 = mean(f_rhat > 1.1))
  c(out, pass = out[["rhat_sigma"]] <= rhat_limit && out[["ess_sigma"]] >= ess_limit &&
           (is.na(out[["rhat_leaf"]]) || out[["rhat_leaf"]] <= rhat_limit) &&
           out[["share_f"]] <= share_limit)
}

# A grid of settings, and every kept sweep of the run at each thinning.
settings_grid <- function(length) {
  g <- expand.grid(warmup = c(500L, 1000L, 2000L, 3000L, 5000L), draws = c(500L, 1000L, 2000L),
                   thin = c(1L, 2L, 5L, 10L))
  thins <- c(1L, 2L, 5L, 10L)
  g <- unique(rbind(g, data.frame(warmup = base_warmup, draws = length %/% thins, thin = thins)))
  g$sweeps <- g$warmup + g$draws * g$thin
  g <- g[g$sweeps - base_warmup <= length, ]
  g[order(g$sweeps, g$thin), ]
}

judge_all <- function() {
  rows <- list()
  for (set in sets) for (variant in variants) for (seed in seeds_of(set)) {
    file <- run_file(set, variant, seed)
    if (!file.exists(file)) next
    r <- readRDS(file)
    g <- settings_grid(length_of(set))
    j <- t(mapply(function(w, d, t) judge(r, w, d, t), g$warmup, g$draws, g$thin))
    rows[[length(rows) + 1L]] <- data.frame(
      set = set, variant = variant, seed = seed, g, j,
      ms_per_sweep = 1000 * r$cpu / r$sweeps, load = r$load)
  }
  do.call(rbind, rows)
}

# Per set and variant, every setting: seeds passing, the figures' medians
# (ranges) over seeds and the CPU seconds of four chains at that length.
setting_rows <- function(j, keep) {
  keys <- unique(j[c("set", "variant", "warmup", "draws", "thin", "sweeps")])
  keys <- keys[keep(keys), ]
  keys <- keys[order(match(keys$set, all_sets), match(keys$variant, names(all_variants)),
                     keys$sweeps, keys$thin), ]
  do.call(rbind, lapply(seq_len(nrow(keys)), function(i) {
    k <- keys[i, ]
    r <- merge(j, k)
    data.frame(set = k$set, method = all_variants[[k$variant]],
               `warmup/draws/thin` = sprintf("%d/%d/%d", k$warmup, k$draws, k$thin),
               passed = sprintf("%d of %d", sum(r$pass), nrow(r)),
               rhat_sigma = spread(r$rhat_sigma, 2), ess_sigma = spread(r$ess_sigma, 0),
               rhat_leaf = if (all(is.na(r$rhat_leaf))) "" else spread(r$rhat_leaf, 2),
               f_above_1.05 = spread(100 * r$share_f, 0),
               f_above_1.10 = spread(100 * r$share_f_1.1, 0),
               cpu_s = spread(chains * k$sweeps * r$ms_per_sweep / 1000, 0),
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
}

# The shortest setting (by sweeps per chain) that every seed passes.
shortest_rows <- function(j) {
  keys <- unique(j[c("set", "variant")])
  keys <- keys[order(match(keys$set, all_sets), match(keys$variant, names(all_variants))), ]
  do.call(rbind, lapply(seq_len(nrow(keys)), function(i) {
    r <- merge(j, keys[i, ])
    ok <- stats::aggregate(pass ~ warmup + draws + thin + sweeps, r, function(p) all(p == 1))
    ok <- ok[ok$pass, ]
    ms <- unique(r[c("seed", "ms_per_sweep")])$ms_per_sweep
    if (!nrow(ok)) {
      return(data.frame(set = keys$set[i], method = all_variants[[keys$variant[i]]],
                        shortest = sprintf("none within %d sweeps", max(r$sweeps)),
                        cpu_s = "", ms_per_sweep = spread(ms, 2), check.names = FALSE))
    }
    best <- ok[order(ok$sweeps, ok$thin), ][1, ]
    data.frame(set = keys$set[i], method = all_variants[[keys$variant[i]]],
               shortest = sprintf("%d/%d/%d (%d sweeps)", best$warmup, best$draws, best$thin,
                                  best$sweeps),
               cpu_s = spread(chains * best$sweeps * ms / 1000, 0),
               ms_per_sweep = spread(ms, 2), check.names = FALSE)
  }))
}

# Integrated autocorrelation times (sweeps) from the kept sweeps after the
# first 1,000, thin 1: chains x sweeps / bulk ESS, for sigma, the leaf scale
# and the median over the check rows of f; and the kept sweeps per chain
# that give sigma a bulk ESS of 100 at that time, with their CPU seconds
# (four chains, 500 warm-up sweeps included).
autocorrelation_rows <- function() {
  rows <- list()
  for (set in sets) for (variant in variants) {
    runs <- lapply(seeds_of(set), function(seed) {
      file <- run_file(set, variant, seed)
      if (file.exists(file)) readRDS(file)
    })
    runs <- Filter(Negate(is.null), runs)
    if (!length(runs)) next
    tau <- function(x) chains * nrow(x) / sylvanix:::bulk_ess(x)
    figs <- vapply(runs, function(r) {
      idx <- 1001:nrow(r$sigma)
      f_tau <- apply(r$f[idx, , , drop = FALSE], 3, tau)
      need <- ess_limit * tau(r$sigma[idx, ]) / chains
      c(sigma = tau(r$sigma[idx, ]),
        leaf = if (is.null(r$leaf)) NA else tau(r$leaf[idx, ]),
        f = stats::median(f_tau), need = need,
        cpu = chains * (base_warmup + need) * r$cpu / r$sweeps)
    }, numeric(5))
    rows[[length(rows) + 1L]] <- data.frame(
      set = set, method = all_variants[[variant]], seeds = ncol(figs),
      kept_sweeps_used = nrow(runs[[1]]$sigma) - 1000L,
      tau_sigma = spread(figs["sigma", ], 0),
      tau_leaf = if (all(is.na(figs["leaf", ]))) "" else spread(figs["leaf", ], 0),
      tau_f_median = spread(figs["f", ], 0),
      kept_sweeps_for_sigma_ess_100 = spread(figs["need", ], -1),
      cpu_s_then = spread(figs["cpu", ], 0), check.names = FALSE)
  }
  do.call(rbind, rows)
}

candidates <- data.frame(warmup = c(500L, 1000L, 1000L, 2000L, 1000L, 2000L, 2000L),
                         draws = c(500L, 1000L, 1000L, 1000L, 1000L, 1000L, 2000L),
                         thin = c(1L, 1L, 2L, 2L, 5L, 5L, 2L))

# The notes written by hand under "What these runs show" survive a rerun.
notes_heading <- "## What these runs show"
kept_notes <- function() {
  if (!file.exists(out)) return(character())
  old <- readLines(out)
  at <- match(notes_heading, old)
  if (is.na(at)) character() else old[at:length(old)]
}

report <- function(j) {
  commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) "?")
  is_candidate <- function(k) {
    paste(k$warmup, k$draws, k$thin) %in% paste(candidates$warmup, candidates$draws, candidates$thin)
  }
  lines <- c(
    "# How long chains must run to pass the convergence check",
    "",
    sprintf(paste("Written %s UTC by bench/convergence-length.R at commit %s; R %s, sylvanix %s,",
                  "dbarts %s; 4 chains, 200 trees, one thread per fit; load average at the",
                  "start of the fits %s (2 cores shared with other work: CPU figures carry",
                  "a few tens of per cent of noise)."),
            format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), commit, getRversion(),
            utils::packageVersion("sylvanix"), utils::packageVersion("dbarts"),
            spread(j$load, 1)),
    "",
    paste("The check is the package's own (R/diagnostics.R): R-hat of sigma (and of the leaf",
          "scale when it is drawn) at most 1.05, bulk ESS of sigma at least 100, at most 5% of",
          "the fitted values at 200 evenly spaced training rows with R-hat above 1.05",
          "(`f_above_1.05`, in per cent; `f_above_1.10` is the share above 1.1); dbarts",
          "is judged by the same rule with the same estimators. A setting W/D/T is W warm-up",
          "sweeps, D kept draws and thinning T, read off one long run per seed (500 warm-up",
          "sweeps, then kept sweeps). CPU seconds are for the four chains at that setting,",
          "from the run's CPU per sweep; cells are the median (range) over seeds."),
    "",
    "## Shortest setting that every seed passes", "",
    md_table(shortest_rows(j)), "",
    "## Autocorrelation times", "",
    md_table(autocorrelation_rows()), "",
    "## Candidate defaults", "",
    md_table(setting_rows(j, is_candidate)), "",
    "## Every setting", "",
    md_table(setting_rows(j, function(k) rep(TRUE, nrow(k)))))
  writeLines(c(lines, "", kept_notes()), out)
  cat("Report written to", out, "\n")
}

fit_all()
if (arg("report", "1") == "1") report(judge_all())
