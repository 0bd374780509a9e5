#!/usr/bin/env bash
# Installs everything the package, its tests and its demo need on a fresh machine
# (posterior only for the tests of the draws methods: the package runs without it).
# Debian's prebuilt r-cran-* packages first (fast), CRAN for whatever Debian lacks.
# On a machine that already has every package it only checks, in well under a
# second, so every make target can call it.
set -euo pipefail
rpkgs="Rcpp RcppArmadillo testthat cli future future.apply posterior loo rstantools
       ggplot2 roxygen2 withr MASS"
missing_r() {
  Rscript -e 'need <- commandArgs(TRUE)
    have <- vapply(need, function(p) length(find.package(p, quiet = TRUE)) > 0, logical(1))
    cat(need[!have])' $rpkgs
}
[ -z "$(missing_r)" ] && exit 0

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
still="$(missing_r)"
if [ -n "$still" ]; then
  Rscript -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org")' $still
fi
