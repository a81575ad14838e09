#!/usr/bin/env bash
# Builds the fuzz preset and runs the create-request fuzzer for the given
# number of seconds (default 60), starting from the seed corpus in
# fuzz/corpus. New inputs collect in build/fuzz/corpus and a failing input is
# written to build/fuzz/ (rerun it: build/fuzz/fuzz/create_requests_fuzzer FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec ./build/fuzz/fuzz/create_requests_fuzzer -max_total_time="$seconds" -malloc_limit_mb=1024 \
  -rss_limit_mb=4096 -timeout=60 -max_len=128 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus
