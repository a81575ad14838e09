#!/usr/bin/env bash
# Runs the benchmark with the given arguments (none: the full run; for example
# --quick, --threads 8 or --filter cc2d) and replaces what lies between the
# README's "<!-- results -->" and "<!-- /results -->" lines with its output:
# a short header (date, the command, the machine as lscpu reports it, the
# software, the load averages the benchmark printed), its header lines and
# its table. The README is left as it was when the benchmark fails or a
# result disagrees; the whole output stays in build/release/bench/readme_run.txt.
# With --from FILE as the only arguments, splices a saved output instead of
# running the benchmark (the header's date and machine are then today's).
set -euo pipefail
if [ "${1:-}" = --from ] && [ $# -eq 2 ]; then
  saved=$(realpath "$2")
fi
cd "$(dirname "$0")/.."
readme=README.md
bench=build/release/bench/fft_bench
output=build/release/bench/readme_run.txt

if ! grep -qx '<!-- results -->' "$readme" || ! grep -qx '<!-- /results -->' "$readme"; then
  echo "update_readme_table: $readme lacks the <!-- results --> and <!-- /results --> lines" >&2
  exit 2
fi

if [ -n "${saved:-}" ]; then
  output=$saved
  # shellcheck disable=SC2046 # the arguments as the run recorded them, split again
  set -- $(sed -n 's/^command: //p' "$output")
else
  [ -f build/release/build.ninja ] || cmake --preset release >/dev/null
  cmake --build --preset release --target fft_bench >/dev/null
  mkdir -p "$(dirname "$output")"
  status=0
  "$bench" "$@" | tee "$output" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "update_readme_table: the benchmark exited with $status; $readme unchanged" >&2
    exit "$status"
  fi
  echo "command: $*" >>"$output"
fi

grep -q '^| problem | parallel plan |' "$output" || {
  echo "update_readme_table: no result table in $output; $readme unchanged" >&2
  exit 2
}

field() { lscpu | sed -n "s/^$1: *//p" | head -1; }
plural() { if [ "$1" = 1 ]; then echo "$1 $2"; else echo "$1 ${2}s"; fi; }
model=$(field 'Model name')
cpus=$(field 'CPU(s)')
sockets=$(field 'Socket(s)')
cores=$(field 'Core(s) per socket')
threads=$(field 'Thread(s) per core')
numa=$(field 'NUMA node(s)')
hypervisor=$(field 'Hypervisor vendor')
caches="L1d $(field 'L1d cache'), L2 $(field 'L2 cache'), L3 $(field 'L3 cache')"
memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
system=$(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)
compiler=$(clang++-19 --version | sed -n '1s/.*clang version \([^ ]*\).*/clang \1/p')
runtime=$(dpkg-query -W -f '${Version}' libomp5-19 2>/dev/null | sed 's/^[0-9]*://; s/-.*//')
fftw=$(dpkg-query -W -f '${Version}' libfftw3-dev 2>/dev/null | sed 's/-.*//')
guest=${hypervisor:+ (a $hypervisor guest)}

mode=$(sed -n '1s/^fft_bench: \([a-z]*\) run.*/\1/p' "$output")
start_load=$(sed -n '2s/.*load average //p' "$output")
end_load=$(sed -n 's/^load average at the end: //p' "$output")

block=$(mktemp)
trap 'rm -f "$block"' EXIT
# A 1-minute load of 1 or more when the benchmark started: other work shared
# the machine. The load at the end also counts the benchmark's own threads.
if awk -v load="${start_load%% *}" 'BEGIN { exit !(load >= 1) }'; then
  beside="Other work ran beside it: load average $start_load at the start"
else
  beside="The machine was otherwise idle at the start (load average $start_load)"
fi
{
  fmt -w 96 <<TEXT
The benchmark's ${mode:-unknown} mode (\`$bench${*:+ $*}\`), $(date '+%-d %B %Y'),
on $model$guest: $(plural "$cpus" CPU), $(plural "$sockets" socket) x $(plural "$cores" core)
x $(plural "$threads" thread), $caches, $(plural "$numa" 'NUMA node'); $memory of memory;
$system, $compiler, libomp ${runtime:-unknown}, FFTW ${fftw:-unknown}. $beside
and $end_load at the end (over 1, 5 and 15 minutes; the end counts the benchmark's own
threads). Rows near 1.0 move by tens of percent between runs when the machine is shared.
TEXT
  echo
  echo '```'
  # The header lines up to the blank line before the table, then the end load.
  awk 'NF == 0 { exit } { print }' "$output"
  grep '^load average at the end' "$output"
  echo '```'
  echo
  grep '^|' "$output"
} >"$block"

updated=$(mktemp)
trap 'rm -f "$block" "$updated"' EXIT
awk -v block="$block" '
  $0 == "<!-- /results -->" { inside = 0 }
  !inside { print }
  $0 == "<!-- results -->" { while ((getline line < block) > 0) print line; inside = 1 }
' "$readme" >"$updated"
cat "$updated" >"$readme"
echo "update_readme_table: $readme updated"
