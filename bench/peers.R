# Installs the packages the comparison runs against (dbarts, BART, stochtree,
# or those named as arguments) from CRAN into the benchmark's own library when
# they are missing there and in the other libraries. They are benchmark-only,
# not dependencies.
lib <- Sys.getenv("SYLVANIX_BENCH_LIB", "bench/lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
peers <- commandArgs(trailingOnly = TRUE)
if (!length(peers)) peers <- c("dbarts", "BART", "stochtree")
missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  message("Installing ", paste(missing, collapse = ", "), " into ", lib)
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
    repos <- c(CRAN = "https://cloud.r-project.org")
  }
  utils::install.packages(missing, lib = lib, repos = repos)
}
still <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(still)) message("Not available, left out of the comparison: ", paste(still, collapse = ", "))
