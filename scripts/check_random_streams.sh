#!/usr/bin/env bash
# Runs the end-to-end random test of the optimised build over other streams:
# a few seeds under OMP_NUM_THREADS 1, 2, 3 and 7 with nesting off, and one
# longer stream. Each run's output lands in build/release/random-streams/.
set -euo pipefail
cd "$(dirname "$0")/.."
test=build/release/tests/end_to_end_random_test
out=build/release/random-streams
mkdir -p "$out"
runs=()
for threads in 1 2 3 7; do
  for seed in $((threads * 17 + 1)) $((threads * 17 + 2)); do
    runs+=("$threads $seed 600")
  done
done
runs+=("4 1000 4000")
pids=()
names=()
for run in "${runs[@]}"; do
  read -r threads seed cases <<<"$run"
  name="threads$threads-seed$seed-cases$cases"
  OMP_NUM_THREADS=$threads OMP_MAX_ACTIVE_LEVELS=1 VEK_RANDOM_SEED=$seed VEK_RANDOM_CASES=$cases \
    "$test" --gtest_brief=1 >"$out/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
  # At most four streams at once on a shared machine.
  if [ ${#pids[@]} -ge 4 ]; then
    wait "${pids[0]}" || { echo "random stream ${names[0]} failed:"; cat "$out/${names[0]}.log"; exit 1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "random stream ${names[$i]} failed:"; cat "$out/${names[$i]}.log"; exit 1; }
done
echo "random streams: ${#runs[@]} passed"
