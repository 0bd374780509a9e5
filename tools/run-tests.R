# Runs the whole test suite against the installed package and ends with the
# plain line "N passed, N failed"; exits non-zero on any failure or error.
args <- commandArgs(trailingOnly = TRUE)
test_path <- if (length(args)) args[1] else "tests/testthat"
filter <- if (length(args) > 1) args[2] else NULL
# The Makefile installs into ./lib; find it there when run by hand too.
# SYLVANIX_LIB names another library (the sanitizer build uses its own).
lib <- Sys.getenv("SYLVANIX_LIB", "lib")
if (dir.exists(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir(
  test_path,
  package = "sylvanix",
  load_package = "installed",
  filter = filter,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
if (skipped > 0) cat(sprintf("\n%d skipped\n", skipped))
cat(sprintf("\n%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
