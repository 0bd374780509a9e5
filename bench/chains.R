# Wall-clock speed-up of 2 chains on 2 cores (`cores = 2`, a multisession
# plan) against the same 2 chains one after the other, on Friedman's
# function (n = 2,000, p = 10, 200 trees, 500 warm-up and 500 kept sweeps a
# chain). Alternating runs, 3 each; the draws are checked to be identical.
# On a shared machine the load average is what decides the figure: it is
# printed beside it. Results go to bench/results/chains.md.
if (dir.exists("lib")) .libPaths(c(normalizePath("lib"), .libPaths()))
suppressPackageStartupMessages(library(sylvanix))
set.seed(1)
n <- 2000
X <- matrix(runif(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
d <- data.frame(X, y = 10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 +
                  10 * X[, 4] + 5 * X[, 5] + rnorm(n))
fit_with <- function(cores) {
  sylvanix(y ~ ., d, chains = 2, cores = cores, warmup = 500, draws = 500, seed = 3,
           refresh = 0)
}
invisible(fit_with(2))  # start-up of the workers' packages once, untimed
res <- NULL
for (rep in 1:3) {
  for (cores in c(1, 2)) {
    load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
    t <- system.time(fit <- fit_with(cores))[["elapsed"]]
    res <- rbind(res, data.frame(rep = rep, cores = cores, seconds = t, load = load))
    if (cores == 1) first <- fit$chains[[2]]$eta[[1]][1:5, 1]
    else stopifnot(identical(first, fit$chains[[2]]$eta[[1]][1:5, 1]))
  }
}
speedup <- res$seconds[res$cores == 1] / res$seconds[res$cores == 2]
lines <- c("# 2 chains on 2 cores against sequential",
           "",
           sprintf("%s; 2 cores shared with other work; load average (1 min) before the runs: %s.",
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                   paste(range(res$load), collapse = " to ")),
           "",
           "| run | sequential (s, wall) | cores = 2 (s, wall) | speed-up |",
           "|---|---|---|---|",
           sprintf("| %d | %.1f | %.1f | %.2f |", 1:3, res$seconds[res$cores == 1],
                   res$seconds[res$cores == 2], speedup),
           "",
           sprintf("Speed-up median %.2f (range %.2f-%.2f).", median(speedup), min(speedup), max(speedup)))
writeLines(lines)
writeLines(lines, "bench/results/chains.md")
