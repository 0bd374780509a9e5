# Renders every vignette to HTML in ./doc with the package installed in
# ./lib, each in a fresh session, and reports how long each took.
lib <- normalizePath("lib")
dir.create("doc", showWarnings = FALSE)
files <- list.files("vignettes", "\\.Rmd$", full.names = TRUE)
failed <- character()
for (f in files) {
  code <- sprintf(
    '.libPaths(c("%s", .libPaths())); rmarkdown::render("%s", output_dir = "doc", intermediates_dir = tempdir(), quiet = TRUE)',
    lib, f)
  time <- system.time(status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code))))
  cat(sprintf("%-28s %6.1f s%s\n", basename(f), time[["elapsed"]], if (status != 0) "  FAILED" else ""))
  if (status != 0) failed <- c(failed, f)
}
if (length(failed)) stop("Vignettes that failed: ", paste(failed, collapse = ", "))
