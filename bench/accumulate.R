# Nanoseconds per observation of accumulate1 for the Gaussian family over a
# node of 10,000 observations: block route (template) against unit route
# (virtual unit calls) and a hand-written loop. Run after `make install`:
#   R_LIBS=lib Rscript bench/accumulate.R
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
src <- normalizePath(file.path(here, "..", "src"))
so <- system.file("libs", paste0("sylvanix", .Platform$dynlib.ext), package = "sylvanix")
stopifnot(nzchar(so))
Sys.setenv(
  PKG_CPPFLAGS = paste0("-I", src),
  PKG_LIBS = paste(shQuote(so), paste0("-Wl,-rpath,", dirname(so)),
                   "$(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"),
  PKG_CXXFLAGS = "-std=gnu++17 -O2"
)
Rcpp::sourceCpp(file.path(here, "accumulate.cpp"),
                cacheDir = file.path(tempdir(), "sylvanix-bench"))

set.seed(1)
n <- 20000
m <- 10000
y <- rnorm(n)
w <- rep(1, n)
idx <- sort(sample.int(n, m)) - 1L # a node: ascending, scattered indices
rows <- rnorm(m)
res <- rbind(
  hard = time_accumulate1(y, w, idx, rows, numeric(0), 2000L, 5L),
  soft = time_accumulate1(y, w, idx, rows, runif(m), 2000L, 5L)
)
cat("accumulate1, Gaussian family, node of", m, "observations (ns per observation, best of 5)\n")
print(round(res, 2))
cat("\nunit route / block route:", paste(round(res[, "unit"] / res[, "block"], 2), collapse = " / "),
    " (hard / soft)\n")
cat("block route / hand-written loop:", paste(round(res[, "block"] / res[, "hand_written"], 2), collapse = " / "),
    " (hard / soft)\n")
