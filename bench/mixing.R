# Mixing with the default settings, side by side with dbarts::bart2 and
# BART::wbart, over several MCMC seeds: one seed misleads, since the ESS of
# the same fit moves 2-10 times from seed to seed. Each data set is fixed;
# for every seed each package runs four chains of matched sweeps with that
# seed. Per fit: the rank-normalised split R-hat and bulk ESS (sylvanix's
# own estimators for every package) of sigma, of the in-sample mean squared
# residual (the functional that mixes slowest), of the leaf scale (sylvanix)
# and of f(x) at 50 fixed training rows, and ESS per CPU second (whole fit,
# warm-up included, one thread). The report gives the median and range over
# seeds, and the ratio sylvanix hard / dbarts of ESS per CPU second paired
# by seed. Also how many of 20 seeds of the 20,000-row case leave a chain
# at its start. Results go to bench/results/mixing.md (and every fit's row
# to bench/results/mixing-seeds.csv), rewritten after each data set.
#
#   R_LIBS=lib:bench/lib nice -n 10 Rscript bench/mixing.R       # everything
#   SYLVANIX_BENCH_QUICK=1 Rscript bench/mixing.R                 # short run
#
# Arguments: `sets=boston,friedman1k` picks data sets, `seeds=1,2,3` the
# seeds of every set (default 5 on the two small sets, 2 on the big ones),
# `wbart_big=` how many of those seeds BART::wbart runs on the sets above
# 5,000 rows (default 1: it costs 6-9 times the others there), `stuck=0`
# skips the 20-seed check (`sets=none` runs only that check), `warmup=` and
# `draws=` change the sweeps (default: the package defaults, 500 and 500),
# `methods=hard,soft,dbarts,wbart` picks the samplers. `keep=1` keeps the
# rows of bench/results/mixing-seeds.csv (and the stuck-chain line) that this
# run does not redo, so a long run can be done in pieces.
suppressPackageStartupMessages(library(sylvanix))
source("bench/compare-common.R")

quick <- nzchar(Sys.getenv("SYLVANIX_BENCH_QUICK"))
warmup <- as.integer(arg("warmup", if (quick) 200 else 500))
draws <- as.integer(arg("draws", if (quick) 200 else 500))
chains <- 4L
n_points <- 50L
all_sets <- c("boston", "friedman1k", "friedman10k", "smallnoise20k")
sets <- strsplit(arg("sets", paste(if (quick) all_sets[1:2] else all_sets, collapse = ",")), ",")[[1]]
sets <- intersect(sets, all_sets)  # sets=none: only the seed check
seed_arg <- arg("seeds", "")
seeds_of <- function(set) {
  if (nzchar(seed_arg)) return(as.integer(strsplit(seed_arg, ",")[[1]]))
  if (quick) return(1:2)
  if (set %in% c("boston", "friedman1k")) 1:5 else 1:2
}
wbart_big <- as.integer(arg("wbart_big", 1))
keep <- arg("keep", "0") == "1"
stuck_seeds <- as.integer(arg("stuck", if (quick) 0 else 20))
all_methods <- c(hard = "sylvanix hard", soft = "sylvanix soft", dbarts = "dbarts::bart2",
                 wbart = "BART::wbart")
run_methods <- all_methods[intersect(strsplit(arg("methods", paste(names(all_methods),
                                                                    collapse = ",")), ",")[[1]],
                                     names(all_methods))]

rhat <- sylvanix:::split_rhat
ess <- sylvanix:::bulk_ess

data_set <- function(name) {
  d <- switch(name,
    boston = {
      B <- MASS::Boston
      list(X = as.matrix(B[, setdiff(names(B), "medv")]), y = B$medv)
    },
    friedman1k = friedman_data(1000, 1),
    friedman10k = friedman_data(10000, 2),
    smallnoise20k = small_noise_data(20000, 3))
  set.seed(99)
  d$X_test <- d$X[sample(nrow(d$X), n_points), , drop = FALSE]
  d
}

# Per draw (rows of fitted, draws x observations): how closely f follows
# the training responses.
mean_sq_residual <- function(fitted, y) rowMeans(sweep(fitted, 2, y)^2)

cpu <- function() sum(proc.time()[c("user.self", "sys.self", "user.child", "sys.child")])

# Every fit returns sigma as iterations x chains, f(x) as iterations x
# chains x points, the leaf scale when it has one, and its CPU seconds.
fit_sylvanix <- function(d, soft, seed) {
  t0 <- cpu()
  fit <- suppressWarnings(sylvanix(
    stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = d$y, d$X),
    soft = soft, chains = chains, cores = 1, warmup = warmup, draws = draws, seed = seed,
    refresh = 0, test = data.frame(d$X_test)))
  secs <- cpu() - t0
  pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
  f <- posterior_epred(fit, newdata = data.frame(d$X_test))
  list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(draws)),
       leaf = vapply(pars, function(p) p[, "leaf_sd"], numeric(draws)),
       mse = matrix(mean_sq_residual(posterior_epred(fit), d$y), draws, chains),
       f = array(f, c(draws, chains, n_points)), cpu = secs)
}

fit_dbarts <- function(d, seed) {
  t0 <- cpu()
  fit <- dbarts::bart2(d$X, d$y, test = d$X_test, n.chains = chains, n.threads = 1L,
                       n.burn = warmup, n.samples = draws, n.trees = num_trees,
                       verbose = FALSE, seed = seed, keepTrees = FALSE)
  secs <- cpu() - t0
  list(sigma = t(fit$sigma), leaf = NULL,
       mse = vapply(seq_len(chains), function(c) mean_sq_residual(fit$yhat.train[c, , ], d$y),
                    numeric(draws)),
       f = aperm(fit$yhat.test, c(2, 1, 3)), cpu = secs)
}

# wbart runs one chain per call; chain c of seed s starts from set.seed(100 (s - 1) + c),
# so seed 1 keeps the streams of the single-seed runs before.
fit_wbart <- function(d, seed) {
  t0 <- cpu()
  runs <- lapply(seq_len(chains), function(c) {
    set.seed(100L * (seed - 1L) + c)
    utils::capture.output(fit <- BART::wbart(d$X, d$y, d$X_test, ntree = num_trees,
                                             nskip = warmup, ndpost = draws,
                                             printevery = 1e9L))
    fit
  })
  secs <- cpu() - t0
  f <- array(0, c(draws, chains, n_points))
  for (c in seq_len(chains)) f[, c, ] <- runs[[c]]$yhat.test
  list(sigma = vapply(runs, function(r) utils::tail(r$sigma, draws), numeric(draws)),
       leaf = NULL, f = f, cpu = secs,
       mse = vapply(runs, function(r) mean_sq_residual(r$yhat.train, d$y), numeric(draws)))
}

# One fit's figures, unrounded.
fit_figures <- function(set, label, seed, r) {
  f_rhat <- apply(r$f, 3, rhat)
  f_ess <- stats::median(apply(r$f, 3, ess))
  leaf <- !is.null(r$leaf)
  data.frame(
    data = set, method = label, seed = seed, sigma = mean(r$sigma),
    rhat_sigma = rhat(r$sigma), ess_sigma = ess(r$sigma),
    rhat_mse = rhat(r$mse), ess_mse = ess(r$mse),
    rhat_leaf = if (leaf) rhat(r$leaf) else NA, ess_leaf = if (leaf) ess(r$leaf) else NA,
    rhat_f_median = stats::median(f_rhat), f_rhat_below_1.05 = mean(f_rhat < 1.05),
    ess_f_median = f_ess, cpu_s = r$cpu,
    ess_sigma_per_s = ess(r$sigma) / r$cpu, ess_mse_per_s = ess(r$mse) / r$cpu,
    ess_f_per_s = f_ess / r$cpu, run_started = started, load_start = load_start,
    stringsAsFactors = FALSE)
}


summary_table <- function(runs) {
  keys <- unique(runs[c("data", "method")])
  keys <- keys[order(match(keys$data, all_sets), match(keys$method, all_methods)), ]
  rows <- lapply(seq_len(nrow(keys)), function(i) {
    r <- runs[runs$data == keys$data[i] & runs$method == keys$method[i], ]
    data.frame(
      data = keys$data[i], method = keys$method[i], seeds = nrow(r),
      sigma = spread(r$sigma, 3), rhat_sigma = spread(r$rhat_sigma, 2),
      ess_sigma = spread(r$ess_sigma, 0), rhat_mse = spread(r$rhat_mse, 2),
      ess_mse = spread(r$ess_mse, 0), rhat_leaf = spread(r$rhat_leaf, 2),
      ess_leaf = spread(r$ess_leaf, 0), rhat_f_median = spread(r$rhat_f_median, 2),
      f_rhat_below_1.05 = spread(r$f_rhat_below_1.05, 0, percent = TRUE),
      ess_f_median = spread(r$ess_f_median, 0), cpu_s = spread(r$cpu_s, 1),
      ess_sigma_per_s = spread(r$ess_sigma_per_s, 2), ess_mse_per_s = spread(r$ess_mse_per_s, 2),
      ess_f_per_s = spread(r$ess_f_per_s, 2), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# sylvanix hard over dbarts, ESS per CPU second, each seed against the same seed.
paired_ratios <- function(runs) {
  hard <- runs[runs$method == all_methods[["hard"]], ]
  peer <- runs[runs$method == all_methods[["dbarts"]], ]
  both <- merge(hard, peer, by = c("data", "seed"), suffixes = c("", ".peer"))
  if (!nrow(both)) return(NULL)
  by_set <- split(both, factor(both$data, levels = intersect(all_sets, both$data)))
  rows <- lapply(by_set, function(b) {
    ratio <- function(col) spread(b[[col]] / b[[paste0(col, ".peer")]], 2)
    data.frame(data = b$data[1], seeds = nrow(b), cpu_s = ratio("cpu_s"),
               ess_sigma_per_s = ratio("ess_sigma_per_s"), ess_mse_per_s = ratio("ess_mse_per_s"),
               ess_f_per_s = ratio("ess_f_per_s"), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

run_lines <- function(runs) {
  groups <- split(runs, paste(runs$run_started, runs$load_start, sep = ", load "))
  vapply(names(groups), function(g) {
    r <- groups[[g]]
    per_set <- vapply(unique(r$data), function(set) sprintf("%s (%s)", set,
      paste(unique(r$method[r$data == set]), collapse = ", ")), "")
    sprintf("- %s: %s", g, paste(per_set, collapse = "; "))
  }, "")
}

started <- format(Sys.time(), "%Y-%m-%d %H:%M %Z")
load_start <- load_average()

# Earlier rows of (data set, method) pairs this run leaves alone.
runs_csv <- "bench/results/mixing-seeds.csv"
kept_runs <- function() {
  if (!keep || !file.exists(runs_csv)) return(NULL)
  old <- utils::read.csv(runs_csv, stringsAsFactors = FALSE)
  old[!(old$data %in% sets & old$method %in% run_methods), , drop = FALSE]
}
kept_stuck <- function() {
  if (!keep || !file.exists("bench/results/mixing.md")) return(NULL)
  grep("^Seeds of the 20,000-row case", readLines("bench/results/mixing.md"), value = TRUE)
}

write_report <- function(runs, stuck) {
  out <- c(
    "# Mixing with default settings, over seeds", "",
    sprintf("Last written %s; load average (1, 5, 15 min) %s now, on 2 cores shared with other work, so CPU seconds carry a few tens of per cent of noise. R %s; sylvanix %s, dbarts %s, BART %s; %d chains x (%d warm-up + %d kept) sweeps, %d trees; f(x) at %d training rows.",
            format(Sys.time(), "%Y-%m-%d %H:%M %Z"), load_average(), getRversion(),
            utils::packageVersion("sylvanix"), utils::packageVersion("dbarts"),
            utils::packageVersion("BART"), chains, warmup, draws, num_trees, n_points),
    "", "Runs (start, load average at the start: data sets and methods):", "",
    run_lines(runs),
    "",
    "Each data set is fixed; the seed is the MCMC seed, and every package runs each seed. Cells are the median over seeds with the range in brackets. CPU seconds are the whole fit (warm-up included), one thread; ESS per second = bulk ESS / CPU seconds. `mse` is the in-sample mean squared residual of each draw, the functional that mixes slowest for every package; `rhat_leaf` and `ess_leaf` are the leaf scale (sylvanix only); f(x) columns are the median over the 50 points of one fit, and `f_rhat_below_1.05` the share of points with R-hat below 1.05. Soft trees are left out of the sets above 5,000 rows, and BART::wbart runs fewer seeds there, by design.",
    "", "## Per data set and package", "", md_table(summary_table(runs)),
    "", "## sylvanix hard / dbarts::bart2, paired by seed", "",
    "Ratio of the two fits with the same seed, median (range) over seeds; above 1 favours sylvanix.",
    "", md_table(paired_ratios(runs)),
    "", "Every fit's figures: `bench/results/mixing-seeds.csv`.")
  if (length(stuck)) out <- c(out, "", "## Chains stuck at their start", "", stuck)
  dir.create("bench/results", showWarnings = FALSE)
  writeLines(out, "bench/results/mixing.md")
  utils::write.csv(runs, runs_csv, row.names = FALSE)
  out
}

runs <- kept_runs()
earlier_stuck <- kept_stuck()
for (set in sets) {
  d <- data_set(set)
  big <- nrow(d$X) > 5000
  message("== ", set, " (n = ", nrow(d$X), ")")
  for (seed in seeds_of(set)) {
    fits <- list(
      "sylvanix hard" = function() fit_sylvanix(d, FALSE, seed),
      "sylvanix soft" = function() fit_sylvanix(d, TRUE, seed),
      "dbarts::bart2" = function() fit_dbarts(d, seed),
      "BART::wbart" = function() fit_wbart(d, seed))[run_methods]
    # Soft trees cost several times more per sweep: left out of the largest sets.
    if (big) fits[["sylvanix soft"]] <- NULL
    if (big && match(seed, seeds_of(set)) > wbart_big) fits[["BART::wbart"]] <- NULL
    for (label in names(fits)) {
      row <- fit_figures(set, label, seed, fits[[label]]())
      message(sprintf("%s seed %d: ess sigma %.0f, ess mse %.0f, cpu %.1f s", label, seed,
                      row$ess_sigma, row$ess_mse, row$cpu_s))
      runs <- rbind(runs, row)
    }
  }
  write_report(runs, earlier_stuck)
}

# A chain stuck at its start keeps its first sigma for many sweeps: count
# seeds of the 20,000-row case where some chain's sigma, over the first 100
# kept draws, stays above three times the median over all chains.
stuck <- NULL
if (stuck_seeds > 0) {
  d <- small_noise_data(20000, 3)
  frame <- data.frame(y = d$y, d$X)
  hits <- 0L
  for (s in seq_len(stuck_seeds)) {
    fit <- suppressWarnings(sylvanix(stats::as.formula("y ~ .", env = globalenv()), data = frame,
                                     chains = chains, cores = 1, warmup = 50, draws = 100,
                                     seed = s, refresh = 0, keep_fitted = FALSE))
    sig <- vapply(sylvanix:::parameter_draws(fit, random_effects = FALSE),
                  function(p) p[, "sigma"], numeric(100))
    if (any(apply(sig, 2, min) > 3 * stats::median(sig))) hits <- hits + 1L
  }
  stuck <- sprintf("Seeds of the 20,000-row case (noise sd 0.13) with a chain stuck above its posterior sigma after 50 warm-up sweeps: %d of %d.",
                   hits, stuck_seeds)
  message(stuck)
}

if (is.null(stuck)) stuck <- earlier_stuck
cat(write_report(runs, stuck), sep = "\n")
