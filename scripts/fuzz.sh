#!/usr/bin/env bash
# Builds the fuzz preset and runs the create-request fuzzer from the seed
# corpus in fuzz/corpus.
#   scripts/fuzz.sh                 the CI run: seed 1 and 5000 inputs (about
#                                   a minute), from the seed corpus alone, so
#                                   that no earlier run shapes it
#   scripts/fuzz.sh SECONDS [SEED]  a longer run; new inputs collect in
#                                   build/fuzz/corpus and seed later runs
# A failing input is written to build/fuzz/ (rerun it:
# build/fuzz/fuzz/create_requests_fuzzer FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
options=(-malloc_limit_mb=1024 -rss_limit_mb=4096 -timeout=60 -max_len=128 -print_final_stats=1
  -artifact_prefix=build/fuzz/)
if [[ $# -eq 0 ]]; then
  # New inputs go to an emptied directory, so no earlier run shapes this one.
  rm -rf build/fuzz/ci-corpus
  mkdir -p build/fuzz/ci-corpus
  exec ./build/fuzz/fuzz/create_requests_fuzzer -seed=1 -runs=5000 "${options[@]}" \
    build/fuzz/ci-corpus fuzz/corpus
fi
mkdir -p build/fuzz/corpus
exec ./build/fuzz/fuzz/create_requests_fuzzer -max_total_time="$1" -seed="${2:-0}" "${options[@]}" \
  build/fuzz/corpus fuzz/corpus
