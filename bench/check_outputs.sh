#!/usr/bin/env bash
# Checks the benchmark's files beside its table, on the smoke list:
#   check_outputs.sh unwritable FFT_BENCH   an output that cannot be written
#                                           stops the run before it starts
#   check_outputs.sh interrupted FFT_BENCH  a run stopped after its first row
#                                           keeps the CSV rows it measured
#   check_outputs.sh sweep FFT_BENCH        the sweep's CSV has a line per row
#                                           and its plot comes in pages
#   check_outputs.sh own FFT_BENCH          problems of the user's own run with
#                                           their passes; the CSV begins with the
#                                           table's header as context and has
#                                           each contender's spread
#   check_outputs.sh lines FFT_BENCH        the ways the strided lines of a 2-D
#                                           problem and of its columns pass run
#                                           show in the table and the CSV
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
# The CSV's column names: its first line that is not context.
columns() { grep -v '^#' "$1" | head -1; }
# Its rows: the lines after the column names that are not context.
csv_rows() { grep -v '^#' "$1" | tail -n +2; }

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
  # A file that opens but takes nothing.
  [ -w /dev/full ] && cases+=("/dev/full|--csv /dev/full")
  for entry in "${cases[@]}"; do
    path=${entry%%|*}
    read -ra args <<<"${entry#*|}"
    status=0
    "$bench" --smoke "${args[@]}" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -ne 0 ] && [ "$status" -lt 128 ] ||
      fail "${args[*]}: exit status $status, expected an error"
    grep -qF "$path" "$work/err" || fail "${args[*]}: the message does not name $path"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "${args[*]}: more than one message: $(cat "$work/err")"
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
  columns "$work/rows.csv" | grep -q '^problem,threads,' || fail "the CSV has no header"
  lines=$(csv_rows "$work/rows.csv" | wc -l)
  # Each row reaches the file before the table shows it.
  [ "$lines" -ge "$rows" ] || fail "$rows rows printed, $lines in the CSV"
  ;;
sweep)
  problems=$("$bench" --smoke --list | wc -l)
  "$bench" --smoke --sweep --threads 2 --out "$work" --csv "$work/sweep.csv" >"$work/out" ||
    fail "the run failed: $(cat "$work/out")"
  columns "$work/sweep.csv" | grep -q '^problem,threads,' || fail "the CSV has no header"
  lines=$(csv_rows "$work/sweep.csv" | wc -l)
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
own)
  csv=$work/own.csv
  # Three samples each, the OpenMP workers sleeping at once (the run waits
  # for them to stop spinning before FFTW's plans run).
  KMP_BLOCKTIME=0 "$bench" --problem "cc1d f32 in 64 b8" --problem "rc2d f64 out 12x10 bwd" \
    --threads 2 --reps 3 --sample-ms 1 --no-wisdom --csv "$csv" >"$work/out" 2>"$work/err" ||
    fail "the run failed: $(cat "$work/out" "$work/err")"
  # The context: the table's header, line by line, then the column names.
  awk 'NF == 0 { exit } { print "# " $0 }' "$work/out" >"$work/context"
  grep -q '^# build: .*revision ' "$work/context" || fail "the header names no build and revision"
  for key in 'fft_bench: full run of the given problems, 2 threads ' 'machine: .*L3 ' \
    'OpenMP: .*max active levels .*KMP_BLOCKTIME=0' 'processors over .*steal ' 'FFTW ' \
    'date: 20' 'copy bandwidth: '; do
    grep -q "^# $key" "$work/context" || fail "the context lacks \"$key\": $(cat "$work/context")"
  done
  head -n "$(wc -l <"$work/context")" "$csv" | cmp -s - "$work/context" ||
    fail "the CSV does not begin with the table's header: $(head "$csv")"
  grep -q '^# load average at the end: ' "$csv" || fail "the CSV does not end with the load"
  # Each problem, then the passes of the 2-D one, in the CSV and the table.
  names=$(csv_rows "$csv" | cut -d, -f1 | tr -d '"')
  expected=$'cc1d f32 in 64 b8\nrc2d f64 out 12x10 bwd\n- rows pass: rc1d f64 out 10 b12 bwd
- columns pass: cc1d-strided f64 in 12 b6 bwd'
  [ "$names" = "$expected" ] || fail "CSV rows: $names"
  # Every row: 3 samples, each contender's fastest <= median <= slowest.
  columns "$csv" | grep -q ',parallel_ms,parallel_min_ms,parallel_max_ms,.*,samples,' ||
    fail "no spread columns: $(columns "$csv")"
  { columns "$csv"; csv_rows "$csv"; } | awk -F, '
    NR == 1 { for (i = 1; i <= NF; ++i) at[$i] = i; next }
    {
      if ($at["samples"] != 3) { print $1 ": " $at["samples"] " samples"; bad = 1 }
      if ($at["status"] != "\"ok\"") { print $1 ": status " $at["status"]; bad = 1 }
      n = split("parallel serial fftw", who, " ")
      for (k = 1; k <= n; ++k) {
        low = $at[who[k] "_min_ms"]; mid = $at[who[k] "_ms"]; high = $at[who[k] "_max_ms"]
        if (!(0 < low && low <= mid && mid <= high)) { print $1 ": " who[k] " " low " " mid " " high; bad = 1 }
        if ($at[who[k] "_calls_per_sample"] < 1) { print $1 ": no calls"; bad = 1 }
      }
    }
    END { exit bad }' >"$work/bad" || fail "rows: $(cat "$work/bad")"
  n='[0-9][0-9.e+-]*'
  rows=$(grep -cE "^\| [^|]+ \| [^|]+ \| [^|]*( \| $n \[$n, $n\]){3} \| 3 \| " "$work/out" || true)
  [ "$rows" -eq 4 ] || fail "$rows table rows with spreads and 3 samples: $(grep '^|' "$work/out")"
  ;;
lines)
  csv=$work/lines.csv
  # Caches this small make the 2-D plan and its columns pass run strided
  # lines through the core's line planner.
  "$bench" --problem "cc2d f32 in 256x256" --threads 2 --reps 1 --sample-ms 1 --no-wisdom \
    --l1 1 --l2 8 --l3 64 --csv "$csv" >"$work/out" 2>"$work/err" ||
    fail "the run failed: $(cat "$work/out" "$work/err")"
  grep -q '^| problem | parallel plan | lines | parallel ms |' "$work/out" ||
    fail "no lines column: $(grep '^|' "$work/out" | head -1)"
  columns "$csv" | grep -q ',status,lines$' || fail "no lines column in the CSV: $(columns "$csv")"
  # The third cell of the table row, and the CSV's last field, of a row.
  cell() { grep -F "| $1 |" "$work/out" | awk -F' [|] ' '{ print $3 }'; }
  field() { csv_rows "$csv" | grep -F "\"$1\"," | sed 's/.*,"\([^"]*\)"$/\1/'; }
  way='(direct|copying|blocked [1-9][0-9]*)'
  for row in "cc2d f32 in 256x256" "- columns pass: cc1d-strided f32 in 256 b256"; do
    ways=$(cell "$row")
    echo "$ways" | grep -qxE "$way(, $way)*" || fail "$row: lines \"$ways\""
    [ "$(field "$row")" = "$ways" ] || fail "$row: the CSV has \"$(field "$row")\", the table \"$ways\""
  done
  # Contiguous rows run no strided lines: each row shows its own plan's ways.
  row="- rows pass: cc1d f32 in 256 b256"
  [ -z "$(cell "$row")" ] && [ -z "$(field "$row")" ] ||
    fail "$row: lines \"$(cell "$row")\", \"$(field "$row")\""
  ;;
*)
  fail "unknown check"
  ;;
esac
