#!/usr/bin/env bash
# Checks the benchmark's files beside its table, on the smoke list:
#   check_outputs.sh unwritable FFT_BENCH   an output that cannot be written
#                                           stops the run before it starts
#   check_outputs.sh interrupted FFT_BENCH  a run stopped after its first row
#                                           keeps the CSV rows it measured
#   check_outputs.sh sweep FFT_BENCH        the sweep's CSV has a line per row
#                                           and its plot comes in pages
set -euo pipefail
what=$1
bench=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_outputs $what: $*" >&2
  exit 1
}
header='^| problem | parallel plan |'

case $what in
unwritable)
  touch "$work/file"
  # Each case: the path the message must name, then the arguments.
  cases=(
    "/nonexistent-dir/x.csv|--csv /nonexistent-dir/x.csv"
    "$work|--csv $work"
    "/nonexistent-dir|--sweep --out /nonexistent-dir"
    "$work/file|--sweep --out $work/file"
  )
  for entry in "${cases[@]}"; do
    path=${entry%%|*}
    read -ra args <<<"${entry#*|}"
    status=0
    "$bench" --smoke "${args[@]}" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -ne 0 ] && [ "$status" -lt 128 ] ||
      fail "${args[*]}: exit status $status, expected an error"
    grep -qF "$path" "$work/err" || fail "${args[*]}: the message does not name $path"
    ! grep -q "$header" "$work/out" || fail "${args[*]}: the run started"
  done
  ;;
interrupted)
  "$bench" --smoke --csv "$work/rows.csv" >"$work/out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do
    grep -q '^| cc' "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  # (a background job of a script ignores SIGINT)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  grep -q '^speedup: ' "$work/out" && fail "the run ended before it was stopped"
  rows=$(grep -c '^| c\|^| r' "$work/out" || true)
  [ "$rows" -ge 1 ] || fail "no row was printed"
  [ -f "$work/rows.csv" ] || fail "no CSV file"
  head -1 "$work/rows.csv" | grep -q '^problem,threads,' || fail "the CSV has no header"
  lines=$(($(wc -l <"$work/rows.csv") - 1))
  # Each row reaches the file before the table shows it.
  [ "$lines" -ge "$rows" ] || fail "$rows rows printed, $lines in the CSV"
  ;;
sweep)
  problems=$("$bench" --smoke --list | wc -l)
  "$bench" --smoke --sweep --threads 2 --out "$work" --csv "$work/sweep.csv" >"$work/out" ||
    fail "the run failed: $(cat "$work/out")"
  head -1 "$work/sweep.csv" | grep -q '^problem,threads,' || fail "the CSV has no header"
  lines=$(($(wc -l <"$work/sweep.csv") - 1))
  [ "$lines" -eq $((2 * problems)) ] || fail "$lines CSV rows for $problems problems at 1 and 2 threads"
  pages=("$work"/fft_bench_sweep_*.png)
  [ -f "${pages[0]}" ] || fail "no plot page"
  [ "${#pages[@]}" -ge 2 ] || fail "$problems panels on one page"
  for page in "${pages[@]}"; do
    # The height is the second 4-byte big-endian number of the PNG's header chunk.
    height=$(od -An -tu1 -j20 -N4 "$page" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    [ "$height" -le 2500 ] || fail "$page is $height pixels tall"
  done
  ;;
*)
  fail "unknown check"
  ;;
esac
