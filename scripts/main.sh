#!/usr/bin/env bash
# Builds the optimised configuration and runs the example program: a large
# batch of complex and of real transforms, serial against parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
./build/release/examples/parallel_roundtrip
