#!/usr/bin/env bash
# Installs everything the package, its tests and its demo need on a fresh machine
# (posterior only for the tests of the draws methods: the package runs without it).
# Debian's prebuilt r-cran-* packages first (fast), CRAN for whatever Debian lacks.
set -euo pipefail
debs="r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-cli r-cran-future r-cran-future.apply
      r-cran-posterior r-cran-loo r-cran-rstantools r-cran-ggplot2 r-cran-roxygen2 r-cran-withr r-cran-mass"
missing=""
for p in $debs; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
Rscript -e 'need <- c("Rcpp", "RcppArmadillo", "testthat", "cli", "future", "future.apply", "posterior", "loo", "rstantools", "survival");
  miss <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)];
  if (length(miss)) install.packages(miss, repos = "https://cloud.r-project.org")'
