#!/usr/bin/env bash
# The main job: builds the optimised configuration and runs the benchmark's
# quick mode, which prints the table of the parallel plans against the core
# library's serial plans and FFTW's threaded plans. Extra arguments go to the
# benchmark (for example --threads 8, or --filter cc2d).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/bench/fft_bench --quick "$@"
