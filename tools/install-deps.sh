#!/usr/bin/env bash
# Installs everything the package, its tests and its demo need on a fresh machine
# (posterior only for the tests of the draws methods, bayesplot and gridExtra for
# the plots drawn with them: the package runs without them).
#   tools/install-deps.sh         what `make test` needs
#   tools/install-deps.sh docs    and what builds the vignettes
#   tools/install-deps.sh check   and every suggested package, for R CMD check
#   tools/install-deps.sh site    and pkgdown, for the web site
# Debian's prebuilt r-cran-* packages first (fast), CRAN for whatever Debian lacks
# (parsnip, workflows, future.callr) and the qpdf program that R CMD check uses. On a machine that already has every package it only
# checks, in well under a second, so every make target can call it.
set -euo pipefail
group="${1:-test}"
tools=""   # programs, beside R packages
rpkgs="Rcpp RcppArmadillo testthat cli future future.apply posterior loo rstantools
       ggplot2 roxygen2 withr MASS survival bayesplot gridExtra"
debs="r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-cli r-cran-future r-cran-future.apply
      r-cran-posterior r-cran-loo r-cran-rstantools r-cran-ggplot2 r-cran-roxygen2 r-cran-withr
      r-cran-mass r-cran-survival r-cran-bayesplot r-cran-gridextra"
case "$group" in
  test) ;;
  docs|check|site)
    rpkgs="$rpkgs knitr rmarkdown"
    debs="$debs r-cran-knitr r-cran-rmarkdown pandoc" ;;&
  check) rpkgs="$rpkgs parsnip workflows hardhat parallelly future.callr"
         debs="$debs r-cran-hardhat r-cran-parallelly qpdf"; tools="qpdf" ;;
  site)  rpkgs="$rpkgs pkgdown"; debs="$debs r-cran-pkgdown" ;;
  docs) ;;
  *) echo "unknown group: $group" >&2; exit 2 ;;
esac

missing_r() {
  Rscript -e 'need <- commandArgs(TRUE)
    have <- vapply(need, function(p) length(find.package(p, quiet = TRUE)) > 0, logical(1))
    cat(need[!have])' $rpkgs
}
missing_tools() {
  for t in $tools; do command -v "$t" >/dev/null || echo "$t"; done
}
[ -z "$(missing_r)" ] && [ -z "$(missing_tools)" ] && exit 0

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
