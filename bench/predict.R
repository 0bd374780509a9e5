# Cost of prediction from kept trees: CPU nanoseconds per new row, tree and
# draw of predict() at 1,000 new rows, for sylvanix with hard and with soft
# trees and for dbarts' predict() on a fit with keeptrees = TRUE, on the same
# data with the same trees and draws. Every fit runs in its own Rscript
# process (bench/predict-fit.R); the methods are interleaved so that a change
# in the machine's load touches them alike. Run through `make bench` or
# `bash bench/run.sh predict` (which set the thread variables and libraries).
#
# Environment:
#   SYLVANIX_BENCH_QUICK=1      one repetition, fewer draws
#   SYLVANIX_BENCH_REPS         repetitions (fresh data and fit each; default 3)
#   SYLVANIX_BENCH_BASELINE_LIB a library holding another build of sylvanix,
#                               timed beside the current one (before/after)
#   SYLVANIX_BENCH_PREDICT_OUT  where the markdown goes (default
#                               bench/results/predict.md, quick: predict-quick.tmp)

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "compare-common.R"))

quick <- Sys.getenv("SYLVANIX_BENCH_QUICK") == "1"
reps <- as.integer(Sys.getenv("SYLVANIX_BENCH_REPS", if (quick) "1" else "3"))
draws <- if (quick) 50L else 200L
calls <- 3L  # timed predict() calls per fit; their median is the fit's figure
baseline_lib <- Sys.getenv("SYLVANIX_BENCH_BASELINE_LIB")
out_file <- Sys.getenv("SYLVANIX_BENCH_PREDICT_OUT",
                       file.path(here, "results", if (quick) "predict-quick.tmp" else "predict.md"))
log_file <- file.path(here, "results", "predict-log.tmp")
unlink(log_file)

runs <- data.frame(key = c("hard", "soft", "dbarts"), lib = "",
                   label = c("sylvanix hard", "sylvanix soft", "dbarts::bart"))
if (nzchar(baseline_lib)) {
  runs <- rbind(runs, data.frame(key = c("hard", "soft"), lib = baseline_lib,
                                 label = c("sylvanix hard (baseline)", "sylvanix soft (baseline)")))
}
if (!requireNamespace("dbarts", quietly = TRUE)) {
  message("dbarts is not installed: left out")
  runs <- runs[runs$key != "dbarts", ]
}

rscript <- file.path(R.home("bin"), "Rscript")
run_child <- function(key, seed, lib) {
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(out))
  cat(sprintf("%-7s seed %-4d %s ... ", key, seed, if (nzchar(lib)) lib else ""))
  cat(sprintf("\n== %s seed=%d lib=%s\n", key, seed, lib), file = log_file, append = TRUE)
  start <- proc.time()[["elapsed"]]
  system2(rscript, c(shQuote(file.path(here, "predict-fit.R")), key, seed, draws, calls,
                     shQuote(out), shQuote(lib)),
          stdout = log_file, stderr = log_file)
  if (!file.exists(out)) {
    cat("failed (see", log_file, ")\n")
    return(NULL)
  }
  cat(sprintf("%.1f s\n", proc.time()[["elapsed"]] - start))
  readRDS(out)
}

started <- Sys.time()
load_start <- readLines("/proc/loadavg")
raw <- list()
for (rep in seq_len(reps)) {
  for (i in seq_len(nrow(runs))) {
    r <- run_child(runs$key[i], 300L + rep, runs$lib[i])
    if (!is.null(r)) raw[[length(raw) + 1L]] <- data.frame(label = runs$label[i], rep = rep,
                                                          ns = r$cpu / r$units * 1e9,
                                                          core_ns = r$core / r$units * 1e9,
                                                          leaves = r$leaves)
  }
}
raw <- do.call(rbind, raw)
paths <- lapply(unique(runs$lib[runs$key != "dbarts"]), function(lib) {
  r <- run_child("path", 0L, lib)
  if (is.null(r)) NULL else data.frame(build = if (nzchar(lib)) "baseline" else "current",
                                       full = r$full, spine = r$spine)
})
paths <- do.call(rbind, paths)

cell <- function(x) {
  if (length(x) < 2) return(fmt(median(x)))
  sprintf("%s (%s-%s)", fmt(median(x)), fmt(min(x)), fmt(max(x)))
}

labels <- intersect(runs$label, raw$label)
dbarts_ns <- median(raw$ns[raw$label == "dbarts::bart"])
tab <- data.frame(
  method = labels,
  `ns per row, tree and draw` = vapply(labels, function(l) cell(raw$ns[raw$label == l]), ""),
  `ratio to dbarts` = vapply(labels, function(l) fmt(median(raw$ns[raw$label == l]) / dbarts_ns), ""),
  `native routine alone, ns` = vapply(labels, function(l) fmt(median(raw$core_ns[raw$label == l])), ""),
  `leaves per tree` = vapply(labels, function(l) fmt(mean(raw$leaves[raw$label == l])), ""),
  check.names = FALSE, row.names = NULL)

versions <- sapply(c("sylvanix", "dbarts"), function(p) {
  tryCatch(as.character(utils::packageVersion(p)), error = function(e) "not installed")
})
commit <- tryCatch(system2("git", c("-C", shQuote(dirname(here)), "rev-parse", "--short", "HEAD"),
                           stdout = TRUE, stderr = FALSE)[1], error = function(e) "unknown")
report <- c(
  "# Prediction from kept trees", "",
  if (quick) "Quick mode (SYLVANIX_BENCH_QUICK=1): fewer draws, one repetition; not for publication.",
  sprintf("Machine: %s processors (nproc), %s. Run %s; load average at start %s.",
          system("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc", intern = TRUE),
          R.version.string, format(started, "%Y-%m-%d %H:%M"),
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = " ")),
  sprintf("Packages: %s (sylvanix at commit %s%s).", paste(names(versions), versions, collapse = ", "),
          commit, if (nzchar(baseline_lib)) paste0("; baseline from ", baseline_lib) else ""),
  "",
  sprintf(paste("Friedman's function (p = %d), %d training rows, %d trees, %d warm-up sweeps and %d kept",
                "draws, one chain; then prediction at 1,000 new rows (sylvanix: `posterior_linpred()`, the",
                "forest sums; dbarts: `type = \"bart\"`). CPU nanoseconds of the whole call divided by",
                "rows x trees x draws, median of %d calls per fit; median (and range) over %d fit(s) with",
                "new data each. \"Native routine alone\" times sylvanix's core without the data",
                "preparation in R."),
          num_features, 1000L, num_trees, 300L, draws, calls, reps),
  "", md_table(tab), "")
if (!is.null(paths)) {
  report <- c(report,
    "One root-to-leaf path against a full tree of the same depth (13): 20,000 rows that all",
    "follow the same path, one hand-made tree of 27 or of 16,383 nodes; CPU seconds of the",
    "native routine. A walk that follows the row's path costs the same on both.", "",
    md_table(data.frame(build = paths$build, `full tree, s` = fmt(paths$full),
                        `path only, s` = fmt(paths$spine),
                        `ratio` = fmt(paths$full / paths$spine), check.names = FALSE)), "")
}
report <- c(report, sprintf("Total run time %.1f minutes.",
                            as.numeric(difftime(Sys.time(), started, units = "mins"))))
writeLines(report, out_file)
cat(report, sep = "\n")
cat("\nWritten to", out_file, "\n")
