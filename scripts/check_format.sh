#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format-19 makes
# of it (fix with: clang-format-19 -i FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format-19 --dry-run --Werror
