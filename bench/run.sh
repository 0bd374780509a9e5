#!/usr/bin/env bash
# Benchmarks. With no argument runs the comparison with dbarts, BART and
# stochtree (bench/compare.R, results in bench/results/compare.md), the
# prediction benchmark against dbarts (bench/predict.R), the classification
# comparison (bench/classification.R) and the count and ordinal families'
# timings (bench/counts.R); with names runs those scripts of bench/ instead,
# e.g. `bash bench/run.sh fit_gaussian variates`. Expects sylvanix installed on R_LIBS (make bench
# does that). Peers are installed from CRAN into $SYLVANIX_BENCH_LIB
# (default bench/lib) when missing; point it at a library that has them to
# skip the build. SYLVANIX_BENCH_QUICK=1 gives a short development run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every fit single-threaded, whatever the package would do by default.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 OMP_THREAD_LIMIT=1
export SYLVANIX_BENCH_LIB="${SYLVANIX_BENCH_LIB:-$PWD/bench/lib}"
mkdir -p "$SYLVANIX_BENCH_LIB"
export R_LIBS="${R_LIBS:+$R_LIBS:}$SYLVANIX_BENCH_LIB"

scripts=("$@")
[ ${#scripts[@]} -eq 0 ] && scripts=(compare predict classification counts)
for s in "${scripts[@]}"; do
  case "$s" in
    compare) Rscript bench/peers.R ;;
    classification) Rscript bench/peers.R dbarts BART ;;
    predict) Rscript bench/peers.R dbarts ;;
  esac
  echo "== bench/$s.R"
  Rscript "bench/$s.R"
done
