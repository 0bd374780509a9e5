# Peak resident memory (VmHWM, MB) of one Gaussian fit with hard and with soft
# trees beside dbarts::bart: the package loaded alone, then Friedman's function at
# n = 1,000, 10,000 and 100,000 with 200 trees and one chain, the sweeps of
# the long runs of compare.R. Every figure comes from a fresh process
# (compare-fit.R). SYLVANIX_BENCH_BASELINE_LIB adds another build of sylvanix
# (before/after a change); SYLVANIX_BENCH_REPS repeats every process (median
# and range). A few minutes.
#
#   R_LIBS=lib:/work/peers-lib nice -n 10 Rscript bench/memory.R

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))

plan <- data.frame(n = c(1000L, 10000L, 100000L), warmup = c(100L, 20L, 4L),
                   draws = c(170L, 32L, 11L))
keys <- intersect(c("hard", "hard_base", "soft", "soft_base", "dbarts"), methods$key)
reps <- bench_reps(1L)
log_file <- file.path(here, "results", "memory-log.tmp")
unlink(log_file)

peak <- function(key, task, n = 0L, warmup = 0L, draws = 0L) {
  vapply(seq_len(reps), function(rep) {
    r <- run_child_script(file.path(here, "compare-fit.R"),
                          c(task, key, n, 100L + rep, warmup, draws), log_file)
    if (is.null(r)) NA_real_ else r$peak_mb
  }, 0)
}

rows <- c(list(c(what = "package loaded alone",
                 lapply(setNames(keys, keys), peak, task = "baseline"))),
          lapply(seq_len(nrow(plan)), function(i) {
            p <- plan[i, ]
            c(what = paste("n =", big(p$n)),
              lapply(setNames(keys, keys), peak, task = "speed-size", n = p$n,
                     warmup = p$warmup, draws = p$draws))
          }))

label <- function(key) methods$label[match(key, methods$key)]
cell <- function(x) median_range(x, 3)
ratio <- function(a, b) fmt(stats::median(a) / stats::median(b), 3)
table <- do.call(rbind, lapply(rows, function(r) {
  out <- data.frame(what = r$what, stringsAsFactors = FALSE)
  for (k in keys) out[[label(k)]] <- cell(r[[k]])
  for (k in setdiff(keys, "dbarts")) out[[paste(label(k), "/ dbarts")]] <- ratio(r[[k]], r$dbarts)
  # the soft trees' own target is against hard trees of the same build
  if ("soft" %in% keys) out[["soft / hard"]] <- ratio(r$soft, r$hard)
  if ("soft_base" %in% keys) out[["soft / hard (baseline)"]] <- ratio(r$soft_base, r$hard_base)
  out
}))
cat(machine_lines(c("sylvanix", "dbarts")), "",
    sprintf("Peak resident memory in MB (median%s), Gaussian, 200 trees, one chain:",
            if (reps > 1) " (range)" else ""), "", md_table(table), sep = "\n")
