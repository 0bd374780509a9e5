# One fuzz batch: `calls` random calls from the given seed, each limited to
# `limit` seconds of elapsed time (a routine that polls for interrupts stops
# there; one that does not is a hang, which the driver's timeout catches).
# Each call is logged before and after it runs, so that when the process
# dies the driver knows which call killed it.
#
#   Rscript tools/fuzz/batch.R <seed> <calls> <log file> [only call i]
args <- commandArgs(trailingOnly = TRUE)
seed <- as.integer(args[1])
calls <- as.integer(args[2])
log_path <- args[3]
only <- if (length(args) >= 4) as.integer(args[4]) else NA_integer_
limit <- as.numeric(Sys.getenv("FUZZ_CALL_SECONDS", "10"))

lib <- Sys.getenv("FUZZ_LIB", "lib")
if (dir.exists(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(sylvanix))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "cases.R"))

log <- file(log_path, open = "w")
say <- function(...) {
  writeLines(paste(...), log)
  flush(log)
}
one_line <- function(msg) substr(gsub("[[:space:]]+", " ", msg), 1, 160)

# Runs a call under the time limit: "ok", "interrupted" or "error <message>".
run_limited <- function(f) {
  setTimeLimit(elapsed = limit, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  tryCatch({
    suppressWarnings(f())
    "ok"
  },
  interrupt = function(e) "interrupted",
  error = function(e) {
    msg <- conditionMessage(e)
    if (grepl("time limit", msg)) "interrupted" else paste("error", one_line(msg))
  })
}

# The state every call must leave intact: R's random stream continues where
# the native draws left it, and a fixed native computation gives its result.
sanity <- function() {
  set.seed(99)
  a <- .Call("_sylvanix_sylvanix_rtruncnorm", 3L, -1, 1, PACKAGE = "sylvanix")
  b <- stats::runif(1)
  set.seed(99)
  identical(a, .Call("_sylvanix_sylvanix_rtruncnorm", 3L, -1, 1, PACKAGE = "sylvanix")) &&
    identical(b, stats::runif(1))
}

set.seed(seed)
base <- build_baselines()
say("ready", seed)
for (i in seq_len(calls)) {
  if (!is.na(only) && i != only) next
  # every call's draws come from its own seed, so a single call can be replayed
  set.seed(seed * 100003 + i)
  kind <- sample(c("native", "sylvanix", "predict"), 1L, prob = c(0.9, 0.06, 0.04))
  call <- tryCatch(switch(kind,
    native = {
      name <- sample(routines, 1L)
      args <- routine_args(name, base)
      if (coin(0.9)) args <- mutate_args(args)
      list(label = name, f = function() native_call(name, args))
    },
    sylvanix = {
      a <- sylvanix_call()
      list(label = "sylvanix", f = function() do.call(sylvanix::sylvanix, a))
    },
    predict = {
      p <- predict_call(base)
      list(label = "predict", f = function() do.call(p$fun, p$args))
    }
  ), error = function(e) NULL)
  if (is.null(call)) next
  say("start", i, call$label)
  outcome <- run_limited(call$f)
  say("end", i, call$label, outcome)
  if (i %% 50 == 0 && !sanity()) say("insane", i)
}
say("done", calls)
close(log)
