#!/usr/bin/env bash
# scripts/fuzz given a relative build folder, a relative working folder and
# two jobs: with more than one job each target runs from its log folder, so
# every path it is handed must hold there. Runs fuzz_rle_decode for one
# second in two jobs when the fuzz build (ROOT/build-fuzz, which
# scripts/fuzz makes with clang) is there; skipped (77) when it is not.
#
#   fuzz-script-test.sh ROOT
set -euo pipefail
root=$(realpath "$1")
[ -x "$root/build-fuzz/fuzz/fuzz_rle_decode" ] || {
  echo "no fuzz build in $root/build-fuzz: skipped"
  exit 77
}
# The fuzz targets' own sanitizer settings (scripts/fuzz), not those of a
# sanitizer test run this is part of.
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
work=$(mktemp -d "${TMPDIR:-/tmp}/abr-fuzz-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$root"
scripts/fuzz -t 1 -j 2 -b build-fuzz -w "$(realpath --relative-to=. "$work")" rle_decode
# Both jobs ran to their end.
ended=$(grep -l DONE "$work"/logs/rle_decode/fuzz-*.log | wc -l)
[ "$ended" -eq 2 ] || {
  echo "fuzz-script: $ended of 2 jobs ran to their end" >&2
  exit 1
}
