#!/usr/bin/env bash
# Benchmarks. With no argument runs the comparison with dbarts, BART and
# stochtree (bench/compare.R, results in bench/results/compare.md), the
# prediction benchmark against dbarts (bench/predict.R, results in
# bench/results/predict.md), the cost of families written in R (custom.R),
# the recovery of varying coefficients (varying.R), the mixing comparison
# with dbarts and BART (mixing.R, mixing.md), the survival comparison
# (survival.R, survival.md), the mixture-error comparison (dpm.R, dpm.md),
# the classification comparison (classification.R) and the count and ordinal
# families' timings (counts.R); `bash bench/run.sh million` times one short
# fit at n = 1,000,000 beside dbarts (million.md); with names runs those scripts of bench/
# instead, e.g. `bash bench/run.sh fit_gaussian variates`. Expects sylvanix
# installed on R_LIBS (make bench does that). Peers are installed from CRAN
# into $SYLVANIX_BENCH_LIB (default bench/lib) when missing; point it at a
# library that has them to skip the build.
# SYLVANIX_BENCH_QUICK=1 gives a short development run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every fit single-threaded, whatever the package would do by default.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 OMP_THREAD_LIMIT=1
export SYLVANIX_BENCH_LIB="${SYLVANIX_BENCH_LIB:-$PWD/bench/lib}"
mkdir -p "$SYLVANIX_BENCH_LIB"
export R_LIBS="${R_LIBS:+$R_LIBS:}$SYLVANIX_BENCH_LIB"

scripts=("$@")
[ ${#scripts[@]} -eq 0 ] && scripts=(compare predict custom varying mixing survival dpm classification counts)
peers_ready=0
for s in "${scripts[@]}"; do
  if [ $peers_ready -eq 0 ] && { [ "$s" = compare ] || [ "$s" = varying ] || [ "$s" = mixing ]; }; then
    Rscript bench/peers.R
    peers_ready=1
  fi
  { [ "$s" = predict ] || [ "$s" = million ]; } && [ $peers_ready -eq 0 ] && Rscript bench/peers.R dbarts
  [ "$s" = classification ] && [ $peers_ready -eq 0 ] && Rscript bench/peers.R dbarts BART
  echo "== bench/$s.R"
  Rscript "bench/$s.R"
done
