#!/usr/bin/env bash
# Builds the optimised and the sanitizer configurations and runs every test in
# both; fails on the first failing build or test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
