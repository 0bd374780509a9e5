# One row at n = 1,000,000 (Friedman's function, p = 10, 50 trees, a short
# run: 5 warm-up and 5 kept sweeps): CPU seconds of the whole fit and its
# peak resident memory, sylvanix hard trees beside dbarts, each fit in a
# process of its own. Run once; results in bench/results/million.md.
#   Rscript bench/million.R                   # the table
#   Rscript bench/million.R KEY OUTFILE       # one fit (what the table runs)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))

n <- 1e6
warmup <- 5L
draws <- 5L
num_trees <- 50L  # read by fit_model()
seed <- 1L
keys <- c("hard", "dbarts")

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 2L) {
  key <- args[1]
  load_package(methods$pkg[methods$key == key])
  d <- friedman_data(n, seed)
  r <- timed(fit_model(key, d, warmup, draws, seed))
  saveRDS(list(cpu = r$cpu, elapsed = r$elapsed, peak_mb = peak_mb()), args[2])
  quit(save = "no")
}

log_file <- file.path(here, "results", "million-log.tmp")
rows <- lapply(keys, function(key) {
  r <- run_child_script(file.path(here, "million.R"), key, log_file)
  data.frame(method = methods$label[methods$key == key],
             `CPU s` = fmt(r$cpu), `wall s` = fmt(r$elapsed), `peak MB` = fmt(r$peak_mb),
             check.names = FALSE)
})
load <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
out <- c("# n = 1,000,000",
         "",
         sprintf("Friedman's function, p = 10, %d trees, %d warm-up and %d kept sweeps, one chain;", num_trees,
                 warmup, draws),
         "whole fit (data preparation to returned object) in its own process; peak resident",
         "memory (VmHWM) of that process, the simulated data (about 90 MB) included.",
         sprintf("Run %s; load average at the end: %s.", format(Sys.time(), "%Y-%m-%d %H:%M"), load),
         "",
         md_table(do.call(rbind, rows)))
writeLines(out, file.path(here, "results", "million.md"))
cat(out, sep = "\n")
