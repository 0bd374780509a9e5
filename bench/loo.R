# CPU seconds of log_lik(), loo() and waic() at n = 20,000 observations and
# 2,000 kept draws (Friedman's function, p = 10, 50 trees, 2 chains of 1,000
# draws after 1,000 warm-up sweeps), beside the loo package on the same
# log-likelihood matrix. The fit is made once and saved; each package build
# (this one, and SYLVANIX_BENCH_BASELINE_LIB's when set) is timed in its own
# process on the same saved fit. loo::loo() takes minutes for all 20,000
# observations, so `columns=N` (default 2,000) times it on the first N and
# scales it up; there the native figures are also compared with it.
# Results go to bench/results/loo.md.
args <- commandArgs(trailingOnly = TRUE)
cpu <- function(expr) { t <- system.time(expr); t[["user.self"]] + t[["sys.self"]] }
if (length(args) && args[1] == "child") {
  .libPaths(c(args[2], .libPaths()))
  suppressPackageStartupMessages(library(sylvanix))
  fit <- readRDS(args[3])
  route <- args[4]
  cols <- as.integer(args[5])
  t_ll <- cpu(ll <- log_lik(fit))
  if (route == "package") {
    sub <- ll[, seq_len(cols)]
    chains <- length(fit$chains)
    t_sub <- cpu(ref <- suppressWarnings(loo::loo(sub, r_eff = loo::relative_eff(
      exp(sub), chain_id = rep(seq_len(chains), each = nrow(sub) / chains)))))
    t_loo <- t_sub * ncol(ll) / cols + t_ll
    t_waic <- cpu(suppressWarnings(loo::waic(ll))) + t_ll
    # the native figures on the same columns
    mine <- suppressWarnings(sylvanix:::psis_loo_object(
      sylvanix:::sylvanix_psis_loo(sub, chains), dim(sub)))
    rel <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))
    cat(sprintf("AGREE %.2g %.2g %.2g\n",
                rel(mine$pointwise[, "elpd_loo"], ref$pointwise[, "elpd_loo"]),
                max(abs(mine$pointwise[, "influence_pareto_k"] - ref$pointwise[, "influence_pareto_k"])),
                rel(mine$estimates, ref$estimates)))
  } else {
    t_loo <- cpu(suppressWarnings(loo(fit)))
    t_waic <- cpu(suppressWarnings(waic(fit)))
  }
  cat(sprintf("RESULT %.2f %.2f %.2f\n", t_ll, t_loo, t_waic))
  quit(save = "no")
}
lib <- normalizePath(if (dir.exists("lib")) "lib" else .libPaths()[1])
base_lib <- Sys.getenv("SYLVANIX_BENCH_BASELINE_LIB")
cols_arg <- grep("^columns=", args, value = TRUE)
pkg_cols <- if (length(cols_arg)) as.integer(sub("columns=", "", cols_arg[1])) else 2000L
fit_file <- file.path(tempdir(), "loo-fit.rds")
local({
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(sylvanix))
  set.seed(1)
  n <- 20000
  X <- matrix(runif(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  d <- data.frame(X, y = 10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 +
                    10 * X[, 4] + 5 * X[, 5] + rnorm(n))
  fit <- suppressWarnings(sylvanix(y ~ ., d, num_trees = 50, chains = 2, warmup = 1000,
                                   draws = 1000, seed = 1, refresh = 0))
  saveRDS(fit, fit_file, compress = FALSE)
})
agreement <- NULL
run <- function(which_lib, route) {
  out <- system2("Rscript", c("bench/loo.R", "child", which_lib, fit_file, route, pkg_cols),
                 stdout = TRUE)
  agree <- grep("^AGREE", out, value = TRUE)
  if (length(agree)) agreement <<- as.numeric(strsplit(sub("AGREE ", "", agree), " ")[[1]])
  as.numeric(strsplit(sub("RESULT ", "", grep("^RESULT", out, value = TRUE)), " ")[[1]])
}
rows <- list()
for (rep in 1:3) {
  rows[[length(rows) + 1]] <- c(build = "current", rep = rep, run(lib, "native"))
  if (nzchar(base_lib)) rows[[length(rows) + 1]] <- c(build = "baseline", rep = rep, run(base_lib, "native"))
  rows[[length(rows) + 1]] <- c(build = "loo package", rep = rep, run(lib, "package"))
}
res <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
names(res) <- c("build", "rep", "log_lik", "loo", "waic")
for (v in c("log_lik", "loo", "waic")) res[[v]] <- as.numeric(res[[v]])
fmt <- function(x) sprintf("%.2f (%.2f-%.2f)", median(x), min(x), max(x))
tab <- do.call(rbind, lapply(split(res, res$build), function(r) {
  data.frame(build = r$build[1], log_lik = fmt(r$log_lik), loo = fmt(r$loo), waic = fmt(r$waic))
}))
ratio <- function(v, a, b) {
  x <- res[res$build == a, v] / res[res$build == b, v]
  sprintf("%.2f-%.2f", min(x), max(x))
}
load <- readLines("/proc/loadavg")
lines <- c("# log_lik(), loo() and waic() at n = 20,000 with 2,000 draws",
           "",
           sprintf("%s; load average at the end: %s; 2 cores shared with other work.",
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), load),
           "CPU seconds (user + system), median (range) of 3 runs, each in its own process;",
           "loo() and waic() include their log_lik().",
           sprintf("loo package: loo::loo() with loo::relative_eff() on the first %s observations, scaled to 20,000; loo::waic() on all.",
                   format(pkg_cols, big.mark = ",")),
           if (nzchar(base_lib)) "baseline: the build in SYLVANIX_BENCH_BASELINE_LIB.",
           "",
           "| build | log_lik() | loo() | waic() |",
           "|---|---|---|---|",
           sprintf("| %s | %s | %s | %s |", tab$build, tab$log_lik, tab$loo, tab$waic),
           "",
           sprintf("Ratios per run: loo() current / loo package %s; waic() current / loo package %s%s.",
                   ratio("loo", "current", "loo package"), ratio("waic", "current", "loo package"),
                   if (nzchar(base_lib)) sprintf("; loo() current / baseline %s",
                                                 ratio("loo", "current", "baseline")) else ""),
           sprintf(paste("Agreement with loo::loo() on the same %s columns: largest relative difference",
                         "of pointwise elpd_loo %.1g, of the estimates %.1g; largest difference of Pareto k %.1g."),
                   format(pkg_cols, big.mark = ","), agreement[1], agreement[3], agreement[2]))
writeLines(lines)
dir.create("bench/results", showWarnings = FALSE)
writeLines(lines, "bench/results/loo.md")
