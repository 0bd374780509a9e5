# C++ harness for internals that no registered routine exposes. Each file in
# harness/ is compiled with Rcpp::sourceCpp against the package's own headers
# and linked to the installed shared object, so it tests the very code R runs.

harness_source_dir <- function() {
  candidates <- c(
    Sys.getenv("SYLVANIX_SRC", ""),
    testthat::test_path("..", "..", "src"),
    testthat::test_path("..", "..", "00_pkg_src", "sylvanix", "src")
  )
  for (d in candidates) {
    if (nzchar(d) && file.exists(file.path(d, "routines.h"))) {
      return(normalizePath(d))
    }
  }
  ""
}

harness_env <- new.env()

# Compiles (once per session and source content) and returns an environment
# holding the harness file's exported functions.
load_harness <- function(name) {
  if (!is.null(harness_env[[name]])) return(harness_env[[name]])
  src <- harness_source_dir()
  testthat::skip_if(src == "", "package sources not found; harness tests need them")
  so <- system.file("libs", paste0("sylvanix", .Platform$dynlib.ext), package = "sylvanix")
  testthat::skip_if(so == "", "installed shared object not found")
  # The harness compiles against Armadillo; a check library that holds only
  # the package's declared dependencies must list it among them.
  testthat::skip_if_not_installed("RcppArmadillo")
  withr::local_envvar(c(
    PKG_CPPFLAGS = paste0("-I", src),
    PKG_LIBS = paste(shQuote(so), paste0("-Wl,-rpath,", dirname(so)),
                     "$(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"),
    PKG_CXXFLAGS = "-std=gnu++17"
  ))
  env <- new.env()
  cache <- file.path(tempdir(), "sylvanix-harness")
  Rcpp::sourceCpp(testthat::test_path("harness", name), env = env,
                  cacheDir = cache, showOutput = FALSE)
  harness_env[[name]] <- env
  env
}
