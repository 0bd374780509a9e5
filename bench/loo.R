# CPU seconds of log_lik() and loo() at n = 20,000 observations and 2,000
# kept draws (Friedman's function, p = 10, 50 trees, 2 chains of 1,000 draws
# after 1,000 warm-up sweeps). The fit is made once and saved; each package
# build (this one, and SYLVANIX_BENCH_BASELINE_LIB's when set) is timed in
# its own process on the same saved fit. `columns=N` times the baseline's
# loo() on the first N observations only and scales it up (the loo package
# takes minutes for all of them). Results go to bench/results/loo.md.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1] == "child") {
  .libPaths(c(args[2], .libPaths()))
  suppressPackageStartupMessages(library(sylvanix))
  fit <- readRDS(args[3])
  cols <- as.integer(args[4])
  cpu <- function(expr) { t <- system.time(expr); t[["user.self"]] + t[["sys.self"]] }
  t_ll <- cpu(ll <- log_lik(fit))
  n <- ncol(ll)
  if (cols < n) {
    # the loo package's own route, as the baseline build takes it
    sub <- ll[, seq_len(cols)]
    t_loo <- cpu(suppressWarnings(loo::loo(sub, r_eff = loo::relative_eff(
      exp(sub), chain_id = rep(seq_along(fit$chains), each = nrow(sub) / length(fit$chains)))))) * n / cols + t_ll
  } else {
    t_loo <- cpu(suppressWarnings(loo(fit)))
  }
  cat(sprintf("RESULT %.2f %.2f\n", t_ll, t_loo))
  quit(save = "no")
}
lib <- normalizePath(if (dir.exists("lib")) "lib" else .libPaths()[1])
base_lib <- Sys.getenv("SYLVANIX_BENCH_BASELINE_LIB")
cols_arg <- grep("^columns=", args, value = TRUE)
base_cols <- if (length(cols_arg)) as.integer(sub("columns=", "", cols_arg[1])) else 2000L
fit_file <- file.path(tempdir(), "loo-fit.rds")
local({
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(sylvanix))
  set.seed(1)
  n <- 20000
  X <- matrix(runif(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  d <- data.frame(X, y = 10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 +
                    10 * X[, 4] + 5 * X[, 5] + rnorm(n))
  fit <- sylvanix(y ~ ., d, num_trees = 50, chains = 2, warmup = 1000, draws = 1000,
                  seed = 1, refresh = 0)
  saveRDS(fit, fit_file, compress = FALSE)
})
run <- function(which_lib, cols) {
  out <- system2("Rscript", c("bench/loo.R", "child", which_lib, fit_file, cols), stdout = TRUE)
  as.numeric(strsplit(sub("RESULT ", "", grep("^RESULT", out, value = TRUE)), " ")[[1]])
}
rows <- list()
for (rep in 1:3) {
  rows[[length(rows) + 1]] <- c(build = "current", rep = rep, run(lib, 20000L))
  if (nzchar(base_lib)) rows[[length(rows) + 1]] <- c(build = "baseline", rep = rep, run(base_lib, base_cols))
}
res <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
names(res) <- c("build", "rep", "log_lik", "loo")
res$log_lik <- as.numeric(res$log_lik); res$loo <- as.numeric(res$loo)
fmt <- function(x) sprintf("%.1f (%.1f-%.1f)", median(x), min(x), max(x))
tab <- do.call(rbind, lapply(split(res, res$build), function(r) {
  data.frame(build = r$build[1], log_lik = fmt(r$log_lik), loo = fmt(r$loo))
}))
load <- readLines("/proc/loadavg")
lines <- c("# log_lik() and loo() at n = 20,000 with 2,000 draws",
           "",
           sprintf("%s; load average at the end: %s; 2 cores shared with other work.",
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), load),
           "CPU seconds (user + system), median (range) of 3 runs, each in its own process.",
           if (nzchar(base_lib)) sprintf("Baseline loo(): the loo package's route on %d observations, scaled to 20,000.", base_cols),
           "",
           "| build | log_lik() | loo() (includes its log_lik()) |",
           "|---|---|---|",
           sprintf("| %s | %s | %s |", tab$build, tab$log_lik, tab$loo))
writeLines(lines)
dir.create("bench/results", showWarnings = FALSE)
writeLines(lines, "bench/results/loo.md")
