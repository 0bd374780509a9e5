# A whole default fit on MASS::Boston (n = 506, 13 features) beside dbarts
# with the same trees, chains and sweeps (200 trees, 4 chains of 500 + 500,
# one thread): CPU seconds from the data frame to the returned object, the
# part of them R spent collecting garbage, the minor page faults of the fit
# (each a trip to the kernel: fresh memory is costly on a virtual machine),
# for sylvanix the CPU of its convergence check alone (run again on the
# returned fit), and the peak resident memory of the fitting process. Every
# fit runs in a process of its own; the methods alternate within each
# repetition so that a change of load hits them alike.
#
#   Rscript bench/boston-fit.R                  # 5 repetitions
#   Rscript bench/boston-fit.R reps=9
#   Rscript bench/boston-fit.R one METHOD SEED  # internal: one fit, one line
#
# Methods: sylvanix (defaults), sylvanix_base (the same from the library in
# SYLVANIX_BENCH_BASELINE_LIB, to time a change before and after in one
# run), dbarts_bart2 (bart2(), which keeps no trees by default) and
# dbarts_bart (bart() keeping the trees, as sylvanix does).

args <- commandArgs(trailingOnly = TRUE)

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
minor_faults <- function() as.numeric(strsplit(readLines("/proc/self/stat"), " ")[[1]][10])

one_fit <- function(method, seed) {
  if (method == "sylvanix_base") .libPaths(c(Sys.getenv("SYLVANIX_BENCH_BASELINE_LIB"), .libPaths()))
  pkg <- if (startsWith(method, "sylvanix")) "sylvanix" else "dbarts"
  suppressPackageStartupMessages(library(pkg, character.only = TRUE))
  data("Boston", package = "MASS", envir = environment())
  loaded_mb <- peak_mb()
  gc()
  gc0 <- gc.time()[1]
  f0 <- minor_faults()
  t0 <- cpu()
  fit <- switch(method,
    sylvanix = , sylvanix_base = suppressWarnings(
      sylvanix::sylvanix(medv ~ ., Boston, seed = seed, refresh = 0)),
    dbarts_bart2 = dbarts::bart2(medv ~ ., Boston, n.trees = 200L, n.chains = 4L,
                                 n.threads = 1L, n.burn = 500L, n.samples = 500L,
                                 seed = seed, verbose = FALSE),
    dbarts_bart = dbarts::bart(as.matrix(Boston[, -14]), Boston$medv, ntree = 200L,
                               nskip = 500L, ndpost = 500L, nchain = 4L, nthread = 1L,
                               keeptrees = TRUE, seed = seed, verbose = FALSE)
  )
  secs <- cpu() - t0
  faults <- minor_faults() - f0
  gc_secs <- gc.time()[1] - gc0
  check <- NA_real_
  if (startsWith(method, "sylvanix")) {
    t1 <- cpu()
    suppressWarnings(sylvanix:::warn_convergence(fit))
    check <- cpu() - t1
  }
  cat(sprintf("%s %d %.3f %.1f %.1f %.0f %.3f %.3f\n", method, seed, secs, peak_mb(), loaded_mb,
              faults, gc_secs, check))
}

if (length(args) && args[1] == "one") {
  one_fit(args[2], as.integer(args[3]))
  quit(save = "no")
}

settings <- list(reps = 5L)
for (a in args) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  settings[[kv[1]]] <- as.integer(kv[2])
}
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
methods <- c("sylvanix", if (nzchar(Sys.getenv("SYLVANIX_BENCH_BASELINE_LIB"))) "sylvanix_base",
             "dbarts_bart2", "dbarts_bart")
rows <- list()
for (rep in seq_len(settings$reps)) {
  for (m in methods) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "one", m, rep),
                   stdout = TRUE)
    f <- strsplit(utils::tail(out, 1), " ")[[1]]
    rows[[length(rows) + 1L]] <- data.frame(method = f[1], rep = rep, cpu = as.numeric(f[3]),
                                            gc_cpu = as.numeric(f[7]),
                                            check_cpu = if (f[8] == "NA") NA_real_ else as.numeric(f[8]),
                                            faults = as.numeric(f[6]),
                                            peak_mb = as.numeric(f[4]),
                                            loaded_mb = as.numeric(f[5]))
  }
}
raw <- do.call(rbind, rows)
med <- aggregate(cbind(cpu, gc_cpu, faults, peak_mb, loaded_mb) ~ method, raw, stats::median)
checks <- aggregate(check_cpu ~ method, raw, stats::median)
med <- merge(med, checks, all.x = TRUE)
# Ratios within a repetition, so that the load of that moment cancels.
ratio_to <- function(peer) {
  s <- raw[raw$method == "sylvanix", ]
  p <- raw[raw$method == peer, ]
  r <- s$cpu / p$cpu[match(s$rep, p$rep)]
  sprintf("%.2f (%.2f-%.2f)", stats::median(r), min(r), max(r))
}
cat(sprintf("%s; load average %s\n", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            paste(readLines("/proc/loadavg"), collapse = " ")))
print(med, row.names = FALSE)
for (peer in setdiff(methods, "sylvanix")) {
  cat(sprintf("CPU sylvanix / %s, median (range) over %d repetitions: %s\n",
              peer, settings$reps, ratio_to(peer)))
}
