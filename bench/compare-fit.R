# One fit of the comparison, in a process of its own so that its peak
# resident memory is its own. Called by bench/compare.R:
#   Rscript bench/compare-fit.R TASK KEY N SEED WARMUP DRAWS OUTFILE
# TASK is baseline (load the package only), speed, speed-size (speed and the
# size of the saved fit), accuracy or binary; the figures go to OUTFILE as an
# RDS list.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "compare-common.R"))

invisible(list2env(child_args(c("task", "key", "n", "seed", "warmup", "draws", "outfile"),
                    integers = c("n", "seed", "warmup", "draws")), environment()))
n_test <- 1000L

pkg <- methods$pkg[methods$key == key]
if (grepl("_base$", key)) .libPaths(c(baseline_lib, .libPaths()))
load_package(pkg)

timed_fit <- function(d, binary = FALSE) {
  r <- timed(fit_model(key, d, warmup, draws, seed, binary))
  list(fit = r$value, cpu = r$cpu, elapsed = r$elapsed)
}

result <- switch(task,
  baseline = list(peak_mb = peak_mb()),
  speed = , `speed-size` = {
    r <- timed_fit(friedman_data(n, seed))
    peak <- peak_mb()
    list(cpu = r$cpu, elapsed = r$elapsed, peak_mb = peak,
         saved_bytes = if (task == "speed-size") saved_size(key, r$fit) else NA_real_)
  },
  accuracy = {
    d <- friedman_data(n, seed, n_test)
    r <- timed_fit(d)
    f <- predict_draws(key, r$fit, d$X_test)
    lo <- apply(f, 2, quantile, 0.025)
    hi <- apply(f, 2, quantile, 0.975)
    list(rmse = sqrt(mean((colMeans(f) - d$f_test)^2)),
         coverage = mean(lo <= d$f_test & d$f_test <= hi),
         width = mean(hi - lo), cpu = r$cpu)
  },
  binary = {
    d <- probit_data(n, seed, n_test)
    r <- timed_fit(d, binary = TRUE)
    prob <- colMeans(pnorm(predict_draws(key, r$fit, d$X_test)))
    prob <- pmin(pmax(prob, 1e-12), 1 - 1e-12)
    logloss <- function(p) -mean(d$y_test * log(p) + (1 - d$y_test) * log(1 - p))
    list(logloss = logloss(prob), oracle_logloss = logloss(d$p_test),
         brier = mean((prob - d$y_test)^2), prob_rmse = sqrt(mean((prob - d$p_test)^2)),
         cpu = r$cpu, elapsed = r$elapsed,
         augmented = if (pkg == "sylvanix") isTRUE(r$fit$chains[[1]]$augmented) else NA)
  },
  stop("unknown task ", task)
)
saveRDS(result, outfile)
