# Mixing with the default settings, side by side with dbarts::bart2 and
# BART::wbart: four chains of matched sweeps on each data set, and for each
# package the rank-normalised split R-hat and bulk ESS (the same estimators,
# sylvanix's own, for every package) of sigma, of the in-sample mean squared
# residual (the functional that mixes slowest) and of f(x) at 50 fixed test
# points, with ESS per CPU second (whole fit, warm-up included, single
# thread). Also how many of 20 seeds of the 20,000-row case leave a chain at
# its start. Results are written to bench/results/mixing.md.
#
#   R_LIBS=lib:bench/lib Rscript bench/mixing.R            # everything
#   SYLVANIX_BENCH_QUICK=1 Rscript bench/mixing.R          # short run
#
# Arguments: `sets=boston,friedman1k` picks data sets, `stuck=0` skips the
# 20-seed check (`sets=none` runs only that check), `warmup=` and `draws=`
# change the sweeps (default: the package defaults, 500 and 500),
# `methods=hard,soft,dbarts,wbart` picks the samplers.
suppressPackageStartupMessages(library(sylvanix))
source("bench/compare-common.R")

args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
quick <- nzchar(Sys.getenv("SYLVANIX_BENCH_QUICK"))
warmup <- as.integer(arg("warmup", if (quick) 200 else 500))
draws <- as.integer(arg("draws", if (quick) 200 else 500))
chains <- 4L
n_points <- 50L
all_sets <- c("boston", "friedman1k", "friedman10k", "smallnoise20k")
sets <- strsplit(arg("sets", paste(if (quick) all_sets[1:2] else all_sets, collapse = ",")), ",")[[1]]
sets <- intersect(sets, all_sets)  # sets=none: only the seed check
stuck_seeds <- as.integer(arg("stuck", if (quick) 0 else 20))
all_methods <- c(hard = "sylvanix hard", soft = "sylvanix soft", dbarts = "dbarts::bart2",
                 wbart = "BART::wbart")
run_methods <- all_methods[intersect(strsplit(arg("methods", paste(names(all_methods),
                                                                    collapse = ",")), ",")[[1]],
                                     names(all_methods))]

rhat <- sylvanix:::split_rhat
ess <- sylvanix:::bulk_ess

# A smooth function of 10 uniform columns with sd about 1, and noise sd 0.13.
small_noise_data <- function(n, seed) {
  set.seed(seed)
  X <- matrix(runif(n * num_features), n, num_features)
  colnames(X) <- paste0("x", seq_len(num_features))
  f <- (friedman_mean(X) - 14.4) / 4.9
  list(X = X, y = f + rnorm(n, 0, 0.13))
}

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
fit_sylvanix <- function(d, soft) {
  t0 <- cpu()
  fit <- suppressWarnings(sylvanix(
    stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = d$y, d$X),
    soft = soft, chains = chains, cores = 1, warmup = warmup, draws = draws, seed = 1,
    refresh = 0, test = data.frame(d$X_test)))
  secs <- cpu() - t0
  pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
  f <- posterior_epred(fit, newdata = data.frame(d$X_test))
  list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(draws)),
       leaf = vapply(pars, function(p) p[, "leaf_sd"], numeric(draws)),
       mse = matrix(mean_sq_residual(posterior_epred(fit), d$y), draws, chains),
       f = array(f, c(draws, chains, n_points)), cpu = secs)
}

fit_dbarts <- function(d) {
  t0 <- cpu()
  fit <- dbarts::bart2(d$X, d$y, test = d$X_test, n.chains = chains, n.threads = 1L,
                       n.burn = warmup, n.samples = draws, n.trees = num_trees,
                       verbose = FALSE, seed = 1, keepTrees = FALSE)
  secs <- cpu() - t0
  list(sigma = t(fit$sigma), leaf = NULL,
       mse = vapply(seq_len(chains), function(c) mean_sq_residual(fit$yhat.train[c, , ], d$y),
                    numeric(draws)),
       f = aperm(fit$yhat.test, c(2, 1, 3)), cpu = secs)
}

fit_wbart <- function(d) {
  t0 <- cpu()
  runs <- lapply(seq_len(chains), function(c) {
    set.seed(c)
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

summarise <- function(label, set, r) {
  f_rhat <- apply(r$f, 3, rhat)
  f_ess <- apply(r$f, 3, ess)
  s_ess <- ess(r$sigma)
  data.frame(
    data = set, method = label,
    sigma = round(mean(r$sigma), 3),
    rhat_sigma = round(rhat(r$sigma), 3),
    ess_sigma = round(s_ess),
    rhat_leaf = if (is.null(r$leaf)) NA else round(rhat(r$leaf), 3),
    rhat_mse = round(rhat(r$mse), 3),
    ess_mse = round(ess(r$mse)),
    rhat_f_median = round(stats::median(f_rhat), 3),
    f_rhat_over_1.05 = sprintf("%.0f%%", 100 * mean(f_rhat > 1.05)),
    ess_f_median = round(stats::median(f_ess)),
    cpu_s = round(r$cpu, 1),
    ess_sigma_per_s = round(s_ess / r$cpu, 2),
    ess_f_per_s = round(stats::median(f_ess) / r$cpu, 2),
    stringsAsFactors = FALSE)
}

rows <- list()
for (set in sets) {
  d <- data_set(set)
  message("== ", set, " (n = ", nrow(d$X), ")")
  fits <- list(
    "sylvanix hard" = function() fit_sylvanix(d, FALSE),
    "sylvanix soft" = function() fit_sylvanix(d, TRUE),
    "dbarts::bart2" = function() fit_dbarts(d),
    "BART::wbart" = function() fit_wbart(d))[run_methods]
  # Soft trees cost several times more per sweep: left out of the largest sets.
  if (nrow(d$X) > 5000) fits[["sylvanix soft"]] <- NULL
  for (label in names(fits)) {
    row <- summarise(label, set, fits[[label]]())
    print(row, row.names = FALSE)
    rows[[length(rows) + 1L]] <- row
  }
}
table <- do.call(rbind, rows)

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

out <- c(
  "# Mixing with default settings", "",
  sprintf("%s; R %s; sylvanix %s, dbarts %s, BART %s; %d chains x (%d warm-up + %d kept) sweeps, %d trees; f(x) at %d training rows.",
          format(Sys.time(), "%Y-%m-%d %H:%M %Z"), getRversion(), utils::packageVersion("sylvanix"),
          utils::packageVersion("dbarts"), utils::packageVersion("BART"), chains, warmup, draws,
          num_trees, n_points),
  "CPU seconds are the whole fit (warm-up included), one thread; ESS per second = bulk ESS / CPU seconds.",
  "", if (!is.null(table)) c(
    paste("|", paste(names(table), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(table)), collapse = " | "), "|"),
    apply(table, 1, function(r) paste("|", paste(r, collapse = " | "), "|"))),
  "", if (!is.null(stuck)) stuck)
dir.create("bench/results", showWarnings = FALSE)
writeLines(out, "bench/results/mixing.md")
cat(out, sep = "\n")
