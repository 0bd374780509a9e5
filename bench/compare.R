# sylvanix against the BART packages a user would pick instead (dbarts,
# BART, stochtree), on the same data with the same number of trees and
# sweeps, single-threaded: speed and its scaling in n, memory, accuracy and
# coverage on Friedman's function, and a probit classification task. Every
# fit runs in its own Rscript process (bench/compare-fit.R). Run through
# `make bench` (bench/run.sh sets the thread variables and library paths).
#
# Environment:
#   SYLVANIX_BENCH_QUICK=1    n up to 10,000, one repetition, short chains
#   SYLVANIX_BENCH_PARTS      comma list of speed, accuracy, binary (default all)
#   SYLVANIX_BENCH_METHODS    comma list of hard, soft, dbarts, BART, stochtree
#   SYLVANIX_BENCH_REPS       repetitions of every timing and fit instead of the plan's
#   SYLVANIX_BENCH_OUT        where the markdown goes (default
#                             bench/results/compare.md, quick: compare-quick.tmp)
# The children's output goes to bench/results/compare-log.tmp and the figures
# of every fit to bench/results/compare-raw.tmp (an RDS file).

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))

env_list <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) strsplit(value, ",", fixed = TRUE)[[1]] else default
}
quick <- Sys.getenv("SYLVANIX_BENCH_QUICK") == "1"
parts <- env_list("SYLVANIX_BENCH_PARTS", c("speed", "accuracy", "binary"))
keys <- intersect(methods$key, env_list("SYLVANIX_BENCH_METHODS", methods$key))
installed <- vapply(methods$pkg[match(keys, methods$key)],
                    function(p) nzchar(system.file(package = p)), logical(1))
if (!all(installed)) message("Left out (package not installed): ", paste(keys[!installed], collapse = ", "))
keys <- keys[installed]
out_file <- Sys.getenv("SYLVANIX_BENCH_OUT",
                       file.path(here, "results", if (quick) "compare-quick.tmp" else "compare.md"))
log_file <- file.path(here, "results", "compare-log.tmp")
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
unlink(log_file)

# Sweep counts. Speed: every fit runs `warmup` sweeps and then `short` or
# `long` kept sweeps; the difference of the two run times over long - short
# sweeps is the cost of a sweep after warm-up, free of start-up costs. The
# largest n runs fewer sweeps to fit the whole harness in about 25 minutes.
speed_plan <- if (quick) {
  data.frame(n = c(1000L, 10000L), warmup = c(50L, 20L), short = c(25L, 10L),
             long = c(125L, 40L), reps = 1L)
} else {
  data.frame(n = c(1000L, 10000L, 100000L), warmup = c(100L, 20L, 4L),
             short = c(10L, 2L, 1L), long = c(170L, 32L, 11L), reps = 3L)
}
accuracy_plan <- if (quick) {
  data.frame(n = c(500L, 5000L), warmup = c(100L, 50L), draws = c(200L, 100L), reps = 2L)
} else {
  data.frame(n = c(500L, 5000L), warmup = c(200L, 150L), draws = c(300L, 150L), reps = 5L)
}
binary_plan <- if (quick) {
  data.frame(n = 500L, warmup = 50L, draws = 100L, reps = 1L)
} else {
  data.frame(n = 500L, warmup = 100L, draws = 100L, reps = 3L)
}
n_test <- 1000L
if (nzchar(Sys.getenv("SYLVANIX_BENCH_REPS"))) {
  reps <- as.integer(Sys.getenv("SYLVANIX_BENCH_REPS"))
  speed_plan$reps <- accuracy_plan$reps <- binary_plan$reps <- reps
}

child <- file.path(here, "compare-fit.R")

# Runs one fit in a fresh process; NULL (with a note) when it failed.
run_child <- function(task, key, n, seed, warmup, draws) {
  run_child_script(child, c(task, key, n, seed, warmup, draws), log_file)
}

# Runs `fun(row, rep, key)` over plan rows, repetitions and methods and binds
# the returned one-row data frames.
over_plan <- function(plan, methods_keys, fun) {
  rows <- list()
  for (i in seq_len(nrow(plan))) {
    for (rep in seq_len(plan$reps[i])) {
      for (key in methods_keys) rows[[length(rows) + 1L]] <- fun(plan[i, ], rep, key)
    }
  }
  do.call(rbind, rows)
}

# One row per fit of `plan` (warm-up and kept sweeps as given) with the
# figures `fields` the child reported; the data seed is seed_base + rep.
collect_fits <- function(plan, task, seed_base, fields) {
  over_plan(plan, keys, function(row, rep, key) {
    r <- run_child(task, key, row$n, seed_base + rep, row$warmup, row$draws)
    if (is.null(r)) return(NULL)
    data.frame(key = key, n = row$n, rep = rep, r[fields])
  })
}

label_of <- function(key) methods$label[match(key, methods$key)]


# Collected markdown; every table is printed as it is added.
report <- character()
emit <- function(...) {
  lines <- c(...)
  cat(lines, sep = "\n")
  report <<- c(report, lines)
}

# --- speed, scaling, memory -------------------------------------------------

speed_part <- function() {
  raw <- over_plan(speed_plan, keys, function(row, rep, key) {
    seed <- 100L + rep
    short <- run_child("speed", key, row$n, seed, row$warmup, row$short)
    long <- run_child("speed-size", key, row$n, seed, row$warmup, row$long)
    if (is.null(short) || is.null(long)) return(NULL)
    sweeps <- row$long - row$short
    data.frame(key = key, n = row$n, rep = rep,
               cpu = (long$cpu - short$cpu) / sweeps * 1000,
               elapsed = (long$elapsed - short$elapsed) / sweeps * 1000,
               peak_mb = long$peak_mb, saved_mb = long$saved_bytes / 2^20)
  })
  baseline <- vapply(keys, function(key) {
    r <- run_child("baseline", key, 0L, 0L, 0L, 0L)
    if (is.null(r)) NA_real_ else r$peak_mb
  }, 0)
  med <- aggregate(cbind(cpu, elapsed, peak_mb, saved_mb) ~ key + n, raw, median)
  lo <- aggregate(cpu ~ key + n, raw, min)
  hi <- aggregate(cpu ~ key + n, raw, max)
  # median and, over several repetitions, the range in brackets
  cpu_cell <- function(key, n) {
    m <- fmt(value(key, n, "cpu"))
    i <- which(lo$key == key & lo$n == n)
    if (max(speed_plan$reps) < 2 || !length(i)) return(m)
    sprintf("%s (%s-%s)", m, fmt(lo$cpu[i]), fmt(hi$cpu[i]))
  }
  value <- function(key, n, what) {
    v <- med[[what]][med$key == key & med$n == n]
    if (length(v)) v else NA_real_
  }
  ns <- speed_plan$n
  run_keys <- intersect(keys, unique(med$key))

  emit("## Speed", "",
       sprintf("Gaussian BART on Friedman's function (p = %d, sigma = 1), %d trees, one chain, one thread.",
               num_features, num_trees),
       "CPU seconds of the fitting process per 1,000 sweeps after warm-up: each fit is run twice,",
       "with the same warm-up and two numbers of kept sweeps, and the difference in CPU time is",
       "divided by the difference in sweeps and scaled to 1,000 sweeps (the runs are shorter).",
       sprintf("Median (and range) of %d repetition(s), new data each. Sweeps (warm-up; short, long run): %s.",
               max(speed_plan$reps),
               paste(sprintf("n = %s: %d; %d, %d", big(ns), speed_plan$warmup,
                             speed_plan$short, speed_plan$long), collapse = "; ")),
       if (max(ns) >= 1e5) c(
         "At the largest n the runs are cut short to keep the harness within about 25 minutes:",
         "the trees are still growing there, so every package's figure at that n is below its",
         "cost in a long run, and the few timed sweeps make it noisier."),
       "")
  tab <- data.frame(n = big(ns))
  for (key in run_keys) tab[[label_of(key)]] <- sapply(ns, cpu_cell, key = key)
  emit(md_table(tab), "")

  if ("hard" %in% run_keys) {
    emit("Ratio of each package's time to sylvanix hard trees (above 1: sylvanix is faster):", "")
    ratio <- data.frame(n = big(ns))
    for (key in setdiff(run_keys, "hard")) {
      ratio[[paste0(label_of(key), " / hard")]] <-
        fmt(sapply(ns, value, key = key, what = "cpu") / sapply(ns, value, key = "hard", what = "cpu"))
    }
    emit(md_table(ratio), "")
  }
  emit("Wall-clock seconds per 1,000 sweeps, same runs (the machine is shared, so these carry",
       "waiting time; CPU time above is the fairer measure for single-threaded fits):", "")
  tab <- data.frame(n = big(ns))
  for (key in run_keys) tab[[label_of(key)]] <- fmt(sapply(ns, value, key = key, what = "elapsed"))
  emit(md_table(tab), "")

  if (length(ns) >= 2) {
    slope <- sapply(run_keys, function(key) {
      t <- sapply(ns, value, key = key, what = "cpu")
      ok <- is.finite(t) & t > 0
      if (sum(ok) < 2) NA_real_ else unname(coef(lm(log(t[ok]) ~ log(ns[ok])))[2])
    })
    emit("## Scaling", "",
         sprintf("Least-squares slope of log(CPU time per sweep) on log(n) over n = %s (1 is linear):",
                 paste(big(ns), collapse = ", ")), "",
         md_table(data.frame(method = label_of(run_keys), exponent = fmt(slope))), "")
  }

  emit("## Memory", "",
       "Peak resident memory (VmHWM of the fitting process, raw, in MB) at the end of the longer",
       "speed run, and of a process that only loaded the package (baseline). Every package keeps",
       "its trees (dbarts with keeptrees = TRUE) and the draws of the fit at the training rows.", "")
  mem <- data.frame(method = label_of(run_keys), baseline = fmt(baseline[run_keys]))
  for (n in ns) {
    mem[[paste0("n = ", big(n))]] <- fmt(sapply(run_keys, value, n = n, what = "peak_mb"))
  }
  emit(md_table(mem), "")
  emit("Size of the saved fit (MB, saveRDS to a file; stochtree keeps its forests outside R, so",
       "its figure is its JSON export saved the same way), longer speed run:", "")
  size <- data.frame(method = label_of(run_keys))
  for (i in seq_along(ns)) {
    size[[sprintf("n = %s, %d draws", big(ns[i]), speed_plan$long[i])]] <-
      fmt(sapply(run_keys, value, n = ns[i], what = "saved_mb"))
  }
  emit(md_table(size), "")
  raw
}

# --- accuracy -----------------------------------------------------------------

accuracy_part <- function() {
  raw <- collect_fits(accuracy_plan, "accuracy", 1000L, c("rmse", "coverage", "width"))
  emit("## Accuracy", "",
       sprintf("Friedman's function (p = %d, sigma = 1), %d trees; RMSE of the posterior mean of f(x) against",
               num_features, num_trees),
       sprintf("the true f at %d new points, coverage and mean width of the central 95%% posterior", n_test),
       sprintf("intervals of f(x) there. Mean (standard error) over replications with new data: %s.",
               paste(sprintf("n = %s: %d warm-up and %d kept sweeps, %d replications",
                             big(accuracy_plan$n), accuracy_plan$warmup, accuracy_plan$draws,
                             accuracy_plan$reps), collapse = "; ")), "")
  mean_se <- function(x) {
    if (length(x) < 2) return(fmt(mean(x)))
    sprintf("%s (%s)", fmt(mean(x)), fmt(sd(x) / sqrt(length(x)), 2))
  }
  tab <- data.frame(method = label_of(intersect(keys, raw$key)))
  for (n in accuracy_plan$n) {
    sub <- raw[raw$n == n, ]
    nn <- big(n)
    tab[[paste0("RMSE n = ", nn)]] <- sapply(tab$method, function(m) mean_se(sub$rmse[label_of(sub$key) == m]))
    tab[[paste0("coverage n = ", nn)]] <- sapply(tab$method, function(m) mean_se(sub$coverage[label_of(sub$key) == m]))
    tab[[paste0("width n = ", nn)]] <- sapply(tab$method, function(m) fmt(mean(sub$width[label_of(sub$key) == m])))
  }
  emit(md_table(tab), "")
  raw
}

# --- binary outcome -------------------------------------------------------------

binary_part <- function() {
  raw <- collect_fits(binary_plan, "binary", 2000L,
                      c("cpu", "logloss", "oracle_logloss", "brier", "prob_rmse", "augmented"))
  names(raw)[names(raw) == "oracle_logloss"] <- "oracle"
  b <- binary_plan[1, ]
  emit("## Binary outcome", "",
       sprintf("Probit BART, %d trees: y ~ Bernoulli(pnorm((f(x) - 14.4) / 4.9)) with Friedman's f, p = %d,",
               num_trees, num_features),
       sprintf("n = %s training rows, %d new rows; %d warm-up and %d kept sweeps; %d replication(s).",
               big(b$n), n_test, b$warmup, b$draws, b$reps),
       "sylvanix through sylvanix(..., family = binomial(link = \"probit\")). CPU seconds of the whole",
       "fit (warm-up included, median); test log loss of the posterior mean probability, with the",
       "log loss of the true probabilities for reference; RMSE of the probability against the truth.", "")
  med <- aggregate(cbind(cpu, logloss, oracle, brier, prob_rmse) ~ key, raw, mean)
  med$cpu <- aggregate(cpu ~ key, raw, median)$cpu
  med <- med[match(intersect(keys, med$key), med$key), ]
  hard_cpu <- if ("hard" %in% med$key) med$cpu[med$key == "hard"] else NA_real_
  tab <- data.frame(method = binary_labels[med$key], `CPU s` = fmt(med$cpu),
                    `time / sylvanix hard` = fmt(med$cpu / hard_cpu),
                    `log loss` = fmt(med$logloss, 4), `true-p log loss` = fmt(med$oracle, 4),
                    `Brier` = fmt(med$brier, 4), `probability RMSE` = fmt(med$prob_rmse),
                    check.names = FALSE)
  emit(md_table(tab), "")
  if (any(raw$augmented %in% FALSE)) {
    emit("sylvanix asked for its latent-normal (data augmentation) sampler, but this build has",
         "none for the probit link, so its leaf proposals use the Laplace approximation.", "")
  }
  raw
}

# --- report -----------------------------------------------------------------------

versions <- sapply(c("sylvanix", peer_packages), function(p) {
  tryCatch(as.character(utils::packageVersion(p)), error = function(e) "not installed")
})
source_commit <- function() {
  out <- tryCatch(system2("git", c("-C", shQuote(dirname(here)), "rev-parse", "--short", "HEAD"),
                          stdout = TRUE, stderr = FALSE), error = function(e) character(), warning = function(w) character())
  if (length(out)) out[1] else "unknown"
}
cpu_model <- sub(".*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
load_start <- readLines("/proc/loadavg")
started <- Sys.time()

emit("# sylvanix against other BART packages", "",
     if (quick) "Quick mode (SYLVANIX_BENCH_QUICK=1): small n, one repetition, short chains; not for publication.",
     sprintf("Machine: %s processors (nproc), %s; %s. Run %s.", system("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc", intern = TRUE),
             cpu_model, R.version.string, format(started, "%Y-%m-%d %H:%M")),
     sprintf("Packages: %s (sylvanix at commit %s).", paste(names(versions), versions, collapse = ", "),
             source_commit()),
     sprintf("Single-threaded: OMP_NUM_THREADS=%s, dbarts nthread = 1, stochtree num_threads = 1,",
             Sys.getenv("OMP_NUM_THREADS", "unset")),
     "sylvanix chains = 1 (no parallel chains); BART::wbart and pbart are serial. stochtree runs",
     "MCMC only (num_gfr = 0). Every package keeps its own default priors otherwise.",
     sprintf("The machine is shared with other work (load average at start: %s).",
             paste(strsplit(load_start, " ")[[1]][1:3], collapse = " ")), "")

raw <- list()
if ("speed" %in% parts) raw$speed <- speed_part()
if ("accuracy" %in% parts) raw$accuracy <- accuracy_part()
if ("binary" %in% parts) raw$binary <- binary_part()
saveRDS(raw, file.path(here, "results", "compare-raw.tmp"))

emit(sprintf("Total run time %.1f minutes; load average at the end: %s.",
             as.numeric(difftime(Sys.time(), started, units = "mins")),
             paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
writeLines(report, out_file)
cat("\nWritten to", out_file, "\n")
