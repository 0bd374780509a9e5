# Size of a fit in memory and on disk, the time to save it, and the peak
# memory of fitting, for the choices of what a fit keeps. Friedman's
# function at n = 20,000 (p = 10), the default 4 chains of 500 warm-up and
# 500 kept draws with 200 trees; every configuration in its own R process so
# that its peak resident memory (VmHWM) is its own.
#
#   R_LIBS=lib Rscript bench/fit-size.R            # n = 20,000
#   R_LIBS=lib Rscript bench/fit-size.R n=5000     # smaller

args <- commandArgs(trailingOnly = TRUE)
child <- grep("^config=", args, value = TRUE)
n <- as.integer(sub("n=", "", grep("^n=", args, value = TRUE)))
if (!length(n)) n <- 20000L

configs <- list(
  default = list(),
  no_fitted = list(keep_fitted = FALSE),
  test_only = list(keep_fitted = FALSE, keep_trees = FALSE, with_test = TRUE),
  thin_2 = list(thin = 2, draws = 250)
)

if (length(child)) {
  suppressPackageStartupMessages(library(sylvanix))
  source("bench/compare-common.R")
  cfg <- configs[[sub("config=", "", child)]]
  d <- friedman_data(n, 1, n_test = 1000L)
  data <- data.frame(y = d$y, d$X)
  test <- as.data.frame(d$X_test)
  extra <- cfg[setdiff(names(cfg), "with_test")]
  if (isTRUE(cfg$with_test)) extra$test <- test
  fit_time <- system.time(fit <- do.call(sylvanix, c(list(
    stats::as.formula("y ~ .", env = globalenv()), data, seed = 1, refresh = 0), extra)))
  mem <- as.numeric(object.size(fit)) / 2^20
  file <- tempfile(fileext = ".rds")
  save_time <- system.time(saveRDS(fit, file))[["elapsed"]]
  disk <- file.size(file) / 2^20
  pred_time <- system.time(p <- fitted(fit, newdata = test))[["elapsed"]]
  cat(sprintf("RESULT %s %.1f %.1f %.1f %.1f %.1f %.1f\n", sub("config=", "", child), mem, disk,
              save_time, peak_mb(), cpu_seconds(fit_time), pred_time))
  quit(save = "no")
}

rscript <- file.path(R.home("bin"), "Rscript")
rows <- lapply(names(configs), function(cfg) {
  out <- system2(rscript, c("bench/fit-size.R", paste0("config=", cfg), paste0("n=", n)),
                 stdout = TRUE)
  vals <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1]][-1]
  data.frame(keep = vals[1], memory_MB = as.numeric(vals[2]), saved_MB = as.numeric(vals[3]),
             save_s = as.numeric(vals[4]), peak_MB = as.numeric(vals[5]),
             fit_cpu_s = as.numeric(vals[6]), fitted_test_s = as.numeric(vals[7]))
})
cat(sprintf("n = %s, 4 chains x 500 kept draws (thin_2: 250 kept of 500), 200 trees\n",
            format(n, big.mark = ",")))
print(do.call(rbind, rows), row.names = FALSE)
