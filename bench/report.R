# Helpers shared by the benchmark scripts: a fit per child process, CPU time
# per sweep from two runs, and markdown tables.

env_flag <- function(name) Sys.getenv(name) == "1"

# Repetitions of a full run: SYLVANIX_BENCH_REPS, else `default`.
bench_reps <- function(default) {
  reps <- suppressWarnings(as.integer(Sys.getenv("SYLVANIX_BENCH_REPS", default)))
  if (is.na(reps) || reps < 1L) stop("SYLVANIX_BENCH_REPS must be a positive whole number.")
  reps
}

# Runs `script` in a fresh Rscript process with `args`; the child saves its
# figures (a list) to the file named by its last argument. NULL, with a note,
# when it failed; its output goes to `log_file`.
run_child_script <- function(script, args, log_file) {
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(out))
  cat(sprintf("%-60s ... ", paste(args, collapse = " ")))
  cat(sprintf("\n== %s\n", paste(args, collapse = " ")), file = log_file, append = TRUE)
  start <- proc.time()[["elapsed"]]
  system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), args, shQuote(out)),
          stdout = log_file, stderr = log_file)
  if (!file.exists(out)) {
    cat("failed (see", log_file, ")\n")
    return(NULL)
  }
  cat(sprintf("%.1f s\n", proc.time()[["elapsed"]] - start))
  readRDS(out)
}

# CPU seconds per 1,000 sweeps after warm-up from a short and a long run with
# the same warm-up: the difference in CPU over the difference in sweeps.
per_1000_sweeps <- function(short, long, short_sweeps, long_sweeps) {
  (long$cpu - short$cpu) / (long_sweeps - short_sweeps) * 1000
}

# cpu_seconds(), fmt() and md_table() are shared with the comparison; `here`
# is the bench/ folder of the script that sources this file.
source(file.path(here, "compare-common.R"))
big <- function(n) prettyNum(n, big.mark = ",")

# Median and range of a vector as "m (lo-hi)", or just m for one value.
median_range <- function(x, digits = 3) {
  x <- x[is.finite(x)]
  if (!length(x)) return("-")
  if (length(x) == 1L) return(fmt(x, digits))
  sprintf("%s (%s-%s)", fmt(stats::median(x), digits), fmt(min(x), digits), fmt(max(x), digits))
}

# Mean and its standard error over repetitions as "m (se)".
mean_se <- function(x, digits = 3) {
  x <- x[is.finite(x)]
  if (!length(x)) return("-")
  if (length(x) == 1L) return(fmt(x, digits))
  sprintf("%s (%s)", fmt(mean(x), digits), fmt(stats::sd(x) / sqrt(length(x)), 2))
}

# The machine, the versions and the load, for the head of a results file.
machine_lines <- function(packages) {
  versions <- sapply(packages, function(p) {
    tryCatch(as.character(utils::packageVersion(p)), error = function(e) "not installed")
  })
  commit <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE,
                             stderr = FALSE), error = function(e) "unknown")
  cpu <- sub(".*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
  c(sprintf("Machine: %s processors, %s; %s. Run %s.",
            system("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc", intern = TRUE), cpu,
            R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M")),
    sprintf("Packages: %s (sylvanix at commit %s).",
            paste(names(versions), versions, collapse = ", "), commit[1]),
    sprintf("Single-threaded (OMP_NUM_THREADS=%s). The machine is shared with other work",
            Sys.getenv("OMP_NUM_THREADS", "unset")),
    sprintf("(load average at start: %s).",
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
}
