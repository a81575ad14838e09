#!/usr/bin/env bash
# Checks that the benchmark programs answer --help with their usage and meet
# bad arguments with one message naming the fault, before any run starts:
#   check_arguments.sh FFT_BENCH CORE_BENCH LINE_STRATEGIES
set -euo pipefail
fft_bench=$1
core_bench=$2
line_strategies=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check STATUS TEXT PROGRAM ARGS...: the program exits with STATUS and TEXT
# appears once in what it prints (standard error for a fault, standard output
# for help and runs); a fault prints nothing on standard output.
check() {
  local status=$1 text=$2
  shift 2
  local got=0
  timeout 60 "$@" >"$work/out" 2>"$work/err" || got=$?
  local stream=$work/out
  [ "$status" -eq 0 ] || stream=$work/err
  local count
  count=$(grep -cF -- "$text" "$stream" || true)
  if [ "$got" -ne "$status" ] || [ "$count" -ne 1 ] || { [ "$status" -ne 0 ] && [ -s "$work/out" ]; }; then
    echo "check_arguments: $*: exit status $got (expected $status), \"$text\" printed $count times" >&2
    sed 's/^/  /' "$work/out" "$work/err" | head -20 >&2
    failures=$((failures + 1))
  fi
}

check 2 'fft_bench: --sample-ms takes a positive count of milliseconds, not "0"' \
  "$fft_bench" --sample-ms 0
check 2 'fft_bench: --threads takes a positive count of threads' "$fft_bench" --threads -3
check 2 'fft_bench: --reps takes a positive count of timed samples' "$fft_bench" --reps 0
check 2 'fft_bench: --load takes a count of busy threads, 0 or more' "$fft_bench" --load x
check 2 'fft_bench: --threads needs a value' "$fft_bench" --threads
check 2 'fft_bench: unknown option --bogus' "$fft_bench" --bogus
check 2 'fft_bench: --problem "cc2d f32 in 3000x": the lengths' "$fft_bench" --problem "cc2d f32 in 3000x"
check 2 'A problem is named KIND RANKd' "$fft_bench" --problem "cc2d f32 3000x3000"
check 2 'fft_bench: --filter chooses from the list, which --problem replaces' \
  "$fft_bench" --problem "cc1d f32 in 8" --filter cc1d
check 0 'usage: fft_bench' "$fft_bench" --help
check 0 'about one minute with saved FFTW' "$fft_bench" --help
check 0 'cc1d f32 in 8 b4' "$fft_bench" --list --problem "cc1d f32 in 8 b4"
# Counts of one in the singular; a count beyond what the parallel factory
# takes is shown as the count it takes.
check 0 'smoke run, 1 thread (parallel plan and FFTW), 1 timed sample per contender,' \
  "$fft_bench" --smoke --threads 1 --filter "cc1d f32 in 8 b4"
check 0 '(bytes read + written, 1 thread)' "$fft_bench" --smoke --threads 1 --filter "cc1d f32 in 8 b4"
check 0 '; --threads 100000 capped to what the parallel factory takes' \
  "$fft_bench" --smoke --threads 100000 --filter "cc1d f32 in 8 b4"
grep -q 'smoke run, 100000 threads' "$work/out" && {
  echo "check_arguments: the header shows the count asked for, not the one taken" >&2
  failures=$((failures + 1))
}

check 0 'usage: core_bench' "$core_bench" --help
check 2 'core_bench: unknown option --bogus' "$core_bench" --bogus
check 2 'core_bench: --seconds takes a positive number of seconds' "$core_bench" --seconds 0
check 2 'core_bench: --seconds needs a value' "$core_bench" --seconds

check 0 'usage: line_strategies' "$line_strategies" --help
check 2 'line_strategies: unknown option --bogus' "$line_strategies" --bogus
check 2 'line_strategies: "10" is not a shape: N0xN1' "$line_strategies" 10
check 2 'line_strategies: --threads takes a positive count of threads' "$line_strategies" --threads 0

[ "$failures" -eq 0 ]
