#!/usr/bin/env bash
# Runs the end-to-end random test of the optimised build over other streams:
# a few seeds under OMP_NUM_THREADS 1, 2, 3 and 7 with nesting off, and one
# longer stream. Each run's output lands in build/release/random-streams/.
set -euo pipefail
cd "$(dirname "$0")/.."
test=build/release/tests/end_to_end_random_test
out=build/release/random-streams
mkdir -p "$out"
# The longer stream first, so that the short ones run beside it.
runs=("4 1000 2400")
for threads in 1 2 3 7; do
  for seed in $((threads * 17 + 1)) $((threads * 17 + 2)); do
    runs+=("$threads $seed 600")
  done
done
declare -A names
finish_one() {
  local pid
  if ! wait -n -p pid; then
    echo "random stream ${names[$pid]} failed:"
    cat "$out/${names[$pid]}.log"
    exit 1
  fi
}
running=0
for run in "${runs[@]}"; do
  read -r threads seed cases <<<"$run"
  name="threads$threads-seed$seed-cases$cases"
  OMP_NUM_THREADS=$threads OMP_MAX_ACTIVE_LEVELS=1 VEK_RANDOM_SEED=$seed VEK_RANDOM_CASES=$cases \
    "$test" --gtest_brief=1 >"$out/$name.log" 2>&1 &
  names[$!]=$name
  running=$((running + 1))
  # At most four streams at once on a shared machine.
  if [ $running -ge 4 ]; then
    finish_one
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  finish_one
  running=$((running - 1))
done
echo "random streams: ${#runs[@]} passed"
