# Count and ordinal families, direct and augmented side by side: CPU per
# 1,000 sweeps after warm-up at n = 10,000 (200 trees for the mean, 50 for
# the zero-inflation predictor), against the Poisson family's. Every fit in
# its own Rscript process (bench/counts-fit.R). Results in
# bench/results/counts.md. Run through bench/run.sh.
#
# Environment: SYLVANIX_BENCH_QUICK=1 for a short development run (n = 2,000,
# one repetition; written to counts-quick.tmp); SYLVANIX_BENCH_REPS sets the
# number of repetitions of a full run (3); SYLVANIX_BENCH_DIRECT=0 leaves out
# the direct samplers, which take most of the time.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))

quick <- env_flag("SYLVANIX_BENCH_QUICK")
out_file <- file.path(here, "results", if (quick) "counts-quick.tmp" else "counts.md")
log_file <- file.path(here, "results", "counts-log.tmp")
unlink(log_file)
child <- file.path(here, "counts-fit.R")

n <- if (quick) 2000L else 10000L
sweeps <- if (quick) c(warmup = 50L, short = 10L, long = 40L) else
  c(warmup = 100L, short = 20L, long = 120L)
reps <- if (quick) 1L else bench_reps(3L)
with_direct <- Sys.getenv("SYLVANIX_BENCH_DIRECT", "1") != "0"
families <- c("poisson", "negbin", "zip", "zinb", "ordinal_logit", "ordinal_probit",
              "ordinal_cloglog")
labels <- c(poisson = "Poisson", negbin = "negative binomial", zip = "zero-inflated Poisson",
            zinb = "zero-inflated negative binomial", ordinal_logit = "ordinal, logit",
            ordinal_probit = "ordinal, probit", ordinal_cloglog = "ordinal, cloglog")

rows <- list()
for (rep in seq_len(reps)) {
  seed <- 700L + rep
  for (family in families) {
    for (augment in if (family == "poisson") 0L else if (with_direct) c(1L, 0L) else 1L) {
      run <- function(d) {
        run_child_script(child, c(family, augment, n, seed, sweeps[["warmup"]], d), log_file)
      }
      short <- run(sweeps[["short"]])
      long <- run(sweeps[["long"]])
      if (is.null(short) || is.null(long)) next
      rows[[length(rows) + 1L]] <- data.frame(
        family = family, augment = augment, rep = rep, augmented = long$augmented,
        cpu = per_1000_sweeps(short, long, sweeps[["short"]], sweeps[["long"]]))
    }
  }
}
raw <- do.call(rbind, rows)
saveRDS(raw, file.path(here, "results", "counts-raw.tmp"))

cell <- function(family, augment) raw$cpu[raw$family == family & raw$augment == augment]
poisson <- stats::median(cell("poisson", 0L))
tab <- do.call(rbind, lapply(families, function(family) {
  if (family == "poisson") {
    return(data.frame(family = labels[[family]], augmented = median_range(cell(family, 0L)),
                      direct = "", `augmented / Poisson` = "1", `direct / Poisson` = "",
                      check.names = FALSE))
  }
  data.frame(family = labels[[family]],
             augmented = median_range(cell(family, 1L)),
             direct = median_range(cell(family, 0L)),
             `augmented / Poisson` = fmt(stats::median(cell(family, 1L)) / poisson),
             `direct / Poisson` = fmt(stats::median(cell(family, 0L)) / poisson),
             check.names = FALSE)
}))
names(tab)[2:3] <- c("augmented: CPU s / 1,000 sweeps", "direct: CPU s / 1,000 sweeps")

report <- c("# Count and ordinal families: direct and augmented samplers", "",
            if (quick) "Quick mode (SYLVANIX_BENCH_QUICK=1): not for publication.",
            machine_lines("sylvanix"), "",
            sprintf("n = %s rows, p = 10 uniform inputs; with s the centred, scaled Friedman function", big(n)),
            "(as in classification.md): counts with mean exp(1 + 0.6 s), negative binomial size 2,",
            "structural zeros with probability plogis(-1 + x6); four ordered categories cut from",
            "s plus logistic noise at -1, 0, 1. Default trees (200 for the mean or ordinal",
            "predictor, 50 for the zero-inflation predictor), hard trees, one chain.",
            "CPU seconds per 1,000 sweeps after warm-up: two runs with the same warm-up and",
            "different numbers of kept sweeps, the difference in CPU over the difference in sweeps.",
            sprintf("Sweeps: warm-up %d; short %d, long %d. Median (range) over %d repetition(s), new data each.",
                    sweeps[["warmup"]], sweeps[["short"]], sweeps[["long"]], reps),
            "Augmented is the default (sylvanix_control(augment = TRUE)); direct is augment = FALSE.",
            if (!with_direct) "The direct samplers were left out of this run (SYLVANIX_BENCH_DIRECT=0).",
            "",
            md_table(tab), "")
if (any(raw$augment == 1L & !raw$augmented)) {
  report <- c(report, "Note: a fit asked to run augmented did not.", "")
}
report <- c(report, sprintf("Load average at the end: %s.",
                            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
cat(report, sep = "\n")
writeLines(report, out_file)
