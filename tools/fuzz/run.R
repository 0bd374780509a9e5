# `make fuzz`: random malformed calls of every native routine and of
# sylvanix(), predict() and the other methods, in batches that each run in a
# process of their own (tools/fuzz/batch.R), so that a crash ends one batch
# and is counted instead of ending the run. The seeds are fixed: batch b uses
# seed FUZZ_SEED + b - 1, and every call its own seed derived from it, so a
# finding is replayed with
#
#   Rscript tools/fuzz/batch.R <seed> <call> <log file> <call>
#
# Settings (environment variables): FUZZ_CALLS total calls (100000),
# FUZZ_BATCH calls per batch (1000), FUZZ_SEED first seed (1),
# FUZZ_CALL_SECONDS elapsed-time limit of one call (10), FUZZ_TIMEOUT
# seconds before a batch counts as hung (1200), FUZZ_MEM_KB address-space
# limit of a batch (8000000, so that a huge allocation fails at once instead
# of swapping), FUZZ_LIB library holding the package (lib), FUZZ_OUT where
# logs and the summary go (fuzz-results).
#
# The summary counts calls, clean returns, clean R errors, calls stopped by
# the time limit, crashes (a batch process that died), hangs (a batch that
# outlived its timeout: a call that neither returned nor let the time limit
# interrupt it) and failed state checks; it lists the most frequent error
# messages, where unclear ones (from the C++ library rather than ours) show.
`%||%` <- function(a, b) if (is.null(a)) b else a
setting <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) v else default
}
total <- as.integer(setting("FUZZ_CALLS", "100000"))
batch_size <- as.integer(setting("FUZZ_BATCH", "1000"))
first_seed <- as.integer(setting("FUZZ_SEED", "1"))
timeout <- as.integer(setting("FUZZ_TIMEOUT", "1200"))
mem_kb <- setting("FUZZ_MEM_KB", "8000000")
out <- setting("FUZZ_OUT", "fuzz-results")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
batch_script <- file.path(here, "batch.R")
rscript <- file.path(R.home("bin"), "Rscript")

batches <- ceiling(total / batch_size)
tally <- c(calls = 0, ok = 0, error = 0, interrupted = 0, crashes = 0, hangs = 0, insane = 0)
messages <- list()
findings <- character()
started <- Sys.time()

for (b in seq_len(batches)) {
  seed <- first_seed + b - 1L
  n <- min(batch_size, total - (b - 1L) * batch_size)
  log_path <- file.path(out, sprintf("batch-%04d.log", seed))
  cmd <- sprintf("ulimit -v %s; exec timeout -k 10 %d %s %s %d %d %s",
                 mem_kb, timeout, shQuote(rscript), shQuote(batch_script), seed, n,
                 shQuote(log_path))
  status <- system2("bash", c("-c", shQuote(cmd)), stdout = FALSE,
                    stderr = file.path(out, sprintf("batch-%04d.err", seed)))
  lines <- if (file.exists(log_path)) readLines(log_path, warn = FALSE) else character()
  ends <- grep("^end ", lines, value = TRUE)
  outcome <- sub("^end [0-9]+ [a-z_]+ ", "", ends)
  tally["calls"] <- tally["calls"] + length(ends)
  tally["ok"] <- tally["ok"] + sum(outcome == "ok")
  tally["interrupted"] <- tally["interrupted"] + sum(outcome == "interrupted")
  errors <- sub("^error ", "", outcome[startsWith(outcome, "error")])
  tally["error"] <- tally["error"] + length(errors)
  for (m in errors) messages[[m]] <- (messages[[m]] %||% 0) + 1
  tally["insane"] <- tally["insane"] + length(grep("^insane ", lines))
  if (!any(startsWith(lines, "done"))) {
    starts <- grep("^start ", lines, value = TRUE)
    culprit <- if (length(starts) > length(ends)) starts[length(starts)] else "before the first call"
    hung <- status %in% c(124L, 137L)
    tally[if (hung) "hangs" else "crashes"] <- tally[if (hung) "hangs" else "crashes"] + 1
    if (length(starts) > length(ends)) tally["calls"] <- tally["calls"] + 1
    findings <- c(findings, sprintf("%s: seed %d, %s (exit status %d)",
                                    if (hung) "hang" else "crash", seed, culprit, status))
  }
  cat(sprintf("batch %d/%d (seed %d): %d calls, status %d; %s\n", b, batches, seed,
              length(ends), status,
              paste(names(tally), tally, sep = " ", collapse = ", ")))
}

counts <- sort(unlist(messages), decreasing = TRUE)
summary_lines <- c(
  sprintf("sylvanix fuzz run: %d batches from seed %d, %.1f minutes",
          batches, first_seed, as.numeric(difftime(Sys.time(), started, units = "mins"))),
  sprintf("calls %d | returned %d | clean errors %d | stopped by the time limit %d | crashes %d | hangs %d | failed state checks %d",
          tally["calls"], tally["ok"], tally["error"], tally["interrupted"], tally["crashes"],
          tally["hangs"], tally["insane"]),
  if (length(findings)) c("", "Findings (replay with tools/fuzz/batch.R):", findings),
  "", "Most frequent error messages:",
  sprintf("%7d  %s", head(counts, 40), names(head(counts, 40)))
)
writeLines(summary_lines, file.path(out, "summary.txt"))
writeLines(summary_lines)
quit(status = if (tally["crashes"] + tally["hangs"] + tally["insane"] > 0) 1L else 0L)
