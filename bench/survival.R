# sylvanix's survival families against classical and BART survival models on
# data sets that ship with the survival package (lung, veteran): held-out
# Harrell concordance and integrated Brier score by K-fold
# cross-validation, and the CPU time of each fit. Every fit runs in its own
# Rscript process (bench/survival-fit.R), single-threaded. Run through
# `make bench` or `bash bench/run.sh survival` after `make install`; BART is
# installed into $SYLVANIX_BENCH_LIB when missing.
#
# Environment:
#   SYLVANIX_BENCH_QUICK=1    one repetition of 5 folds on lung only
#   SYLVANIX_BENCH_METHODS    comma list of method keys (see survival-common.R)
#   SYLVANIX_BENCH_REPS       repetitions of the cross-validation (default 2)
#   SYLVANIX_BENCH_DATA       comma list of data sets (default lung,veteran)
#   SYLVANIX_BENCH_SUMMARISE=1  only write the table from the fits saved so
#                             far (results/survival-raw.tmp, kept after every
#                             fold, so that a run cut short still reports)

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "survival-common.R"))

lib <- Sys.getenv("SYLVANIX_BENCH_LIB", file.path(here, "lib"))
.libPaths(c(lib, .libPaths()))
if (!requireNamespace("BART", quietly = TRUE)) {
  message("Installing BART into ", lib)
  utils::install.packages("BART", lib = lib, repos = "https://cloud.r-project.org")
}

env_list <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) strsplit(value, ",", fixed = TRUE)[[1]] else default
}
quick <- Sys.getenv("SYLVANIX_BENCH_QUICK") == "1"
keys <- intersect(methods$key, env_list("SYLVANIX_BENCH_METHODS", methods$key))
available <- vapply(methods$pkg[match(keys, methods$key)],
                    function(p) nzchar(system.file(package = p)), logical(1))
if (!all(available)) message("Left out (package not installed): ", paste(keys[!available], collapse = ", "))
keys <- keys[available]
data_sets <- env_list("SYLVANIX_BENCH_DATA", if (quick) "lung" else c("lung", "veteran"))
K <- 5L
reps <- as.integer(Sys.getenv("SYLVANIX_BENCH_REPS", if (quick) "1" else "2"))
out_file <- file.path(here, "results", if (quick) "survival-quick.tmp" else "survival.md")
log_file <- file.path(here, "results", "survival-log.tmp")
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
unlink(log_file)

# Every (repetition, data, fold) runs all methods in turn, so that a change
# in the machine's load touches them alike; a whole repetition of every data
# set comes before the next one.
raw_file <- file.path(here, "results", if (quick) "survival-quick-raw.tmp" else "survival-raw.tmp")
summarise_only <- Sys.getenv("SYLVANIX_BENCH_SUMMARISE") == "1"
results <- list()
start <- proc.time()
if (!summarise_only) for (rep in seq_len(reps)) {
  for (data_name in data_sets) {
    for (fold in seq_len(K)) {
      for (key in keys) {
        out <- tempfile(fileext = ".rds")
        log <- paste0(out, ".log")
        status <- system2("Rscript", c(file.path(here, "survival-fit.R"), data_name, key, K,
                                       rep, fold, out), stdout = log, stderr = log)
        cat(sprintf("== %s %s rep %d fold %d\n", data_name, key, rep, fold),
            readLines(log), sep = "\n", file = log_file, append = TRUE)
        if (status != 0 || !file.exists(out)) {
          message("Failed: ", data_name, " ", key, " rep ", rep, " fold ", fold,
                  " (see ", log_file, ")")
          next
        }
        results[[length(results) + 1]] <- as.data.frame(readRDS(out))
      }
      saveRDS(do.call(rbind, results), raw_file)
      message(sprintf("%s rep %d fold %d done (%.0f s)", data_name, rep, fold,
                      (proc.time() - start)[["elapsed"]]))
    }
  }
}
res <- readRDS(raw_file)
reps <- length(unique(res$rep))

fmt <- function(x, d = 3) formatC(x, digits = d, format = "f")
summarise <- function(s) {
  se <- function(v) stats::sd(v) / sqrt(length(v))
  data.frame(method = methods$label[match(s$key[1], methods$key)],
             concordance = paste0(fmt(mean(s$cindex)), " (", fmt(se(s$cindex)), ")"),
             ibs = paste0(fmt(mean(s$ibs)), " (", fmt(se(s$ibs)), ")"),
             cpu_s = fmt(stats::median(s$cpu), 2),
             cpu_range = paste0(fmt(min(s$cpu), 2), "-", fmt(max(s$cpu), 2)),
             fits = nrow(s))
}
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
versions <- vapply(unique(methods$pkg[methods$key %in% keys]),
                   function(p) paste(p, as.character(utils::packageVersion(p))), "")
lines_out <- c(
  "# Survival: sylvanix against survreg, coxph and BART",
  "",
  sprintf("Run of %s on %s (%s), R %s; %s.", format(Sys.time(), "%Y-%m-%d"),
          Sys.info()[["nodename"]], utils::sessionInfo()$running, getRversion(),
          paste(versions, collapse = ", ")),
  "",
  sprintf(paste("Method: %d-fold cross-validation (stratified by status), %d repetition(s);",
                "every fit in its own process, single-threaded, on the same rows. BART",
                "models: %d trees (surv.bart: its default 50), one chain of %d warm-up and",
                "%d kept sweeps (surv.bart keepevery = 1). Missing covariates filled with",
                "the median (most frequent level) for every method."), K, reps, num_trees,
          warmup, draws),
  "",
  paste("Concordance: Harrell's C of the restricted mean survival time up to the",
        "horizon (80th percentile of the observed times), higher is better. IBS:",
        "integrated Brier score with inverse-probability-of-censoring weights up",
        "to the same horizon, lower is better. Mean over folds (standard error).",
        "CPU: seconds of the fit alone, median and range over folds."),
  ""
)
for (data_name in unique(res$data)) {
  s <- res[res$data == data_name, ]
  tab <- do.call(rbind, lapply(split(s, factor(s$key, levels = keys)), summarise))
  d <- survival_data(data_name)
  lines_out <- c(lines_out,
                 sprintf("## %s (n = %d, %d events)", data_name, nrow(d), sum(d$status)), "",
                 md_table(tab), "")
}
writeLines(lines_out, out_file)
cat(lines_out, sep = "\n")
