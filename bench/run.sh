#!/bin/bash
# Runs every benchmark in bench/ against the package installed by `make
# install` (the Makefile puts its library first on R_LIBS). Each script
# installs the peer packages it compares against when they are missing.
set -e
cd "$(dirname "$0")/.."
for script in fit_gaussian.R accumulate.R variates.R; do
  echo "== bench/$script"
  Rscript "bench/$script"
  echo
done
