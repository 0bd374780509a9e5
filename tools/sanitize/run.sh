#!/usr/bin/env bash
# `make sanitize`: the package built with AddressSanitizer and
# UndefinedBehaviorSanitizer into lib-sanitize/ (from a copy of the sources in
# sanitize-build/, so its objects never mix with those of `make install`),
# then the test suite run against that library. Any report of either
# sanitizer fails the run; the reports are in sanitize-build/reports/.
#
# SANITIZE_FILTER selects test files by a regular expression on their names
# (as tools/run-tests.R does); empty runs the whole suite. The harness tests
# compile their C++ with the same flags.
set -euo pipefail
root="$(pwd)"
build="$root/sanitize-build"
lib="$root/lib-sanitize"
reports="$build/reports"
mkdir -p "$build/pkg" "$lib"
rm -rf "$reports"
mkdir -p "$reports"

# Fresh sources, kept objects when the sources are those they were built
# from. Header-dependency tracking alone once kept an object built against an
# older class layout, and the mixed library misread its own objects.
stamp="$({ git -C "$root" ls-files -s src; git -C "$root" diff HEAD -- src; } 2>/dev/null | cksum)"
if [ "$(cat "$build/sources.stamp" 2>/dev/null)" != "$stamp" ]; then
  find "$build/pkg" -type f \( -name '*.o' -o -name '*.d' -o -name '*.so' \) -delete
fi
find "$build/pkg" -type f ! -name '*.o' ! -name '*.d' ! -name '*.so' -delete
items=""
for item in DESCRIPTION NAMESPACE R src inst tests man; do
  if [ -e "$root/$item" ]; then items="$items $item"; fi
done
# shellcheck disable=SC2086
tar -C "$root" --exclude='*.o' --exclude='*.so' --exclude='*.d' -cf - $items |
  tar -C "$build/pkg" -xf -

export R_MAKEVARS_USER="$root/tools/sanitize/Makevars"
MAKEFLAGS=-j2 R CMD INSTALL --no-test-load --library="$lib" "$build/pkg"
echo "$stamp" > "$build/sources.stamp"

asan="$(g++ -print-file-name=libasan.so)"
export LD_PRELOAD="$asan"
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
export SYLVANIX_LIB="$lib"
status=0
Rscript tools/run-tests.R tests/testthat ${SANITIZE_FILTER:-} || status=$?
unset LD_PRELOAD

found="$(ls "$reports" 2>/dev/null | wc -l)"
if [ "$found" -gt 0 ]; then
  echo "sanitizer reports: $found file(s) in $reports"
  head -n 60 "$reports"/*
  exit 1
fi
echo "sanitizers: no reports"
exit "$status"
