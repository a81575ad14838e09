#!/usr/bin/env bash
# Installs the Debian packages the build, tests, checks and benchmark need; does nothing
# when they are all present.
set -euo pipefail
# libomp-19-dev carries the OpenMP race tool and libclang-rt-19-dev the
# sanitizer and fuzzer runtimes; pkgconf, binutils, g++ and clang-14 (Debian
# 12's default Clang, which the package must refuse) serve the install check.
packages=(cmake ninja-build clang-19 libomp-19-dev libclang-rt-19-dev libfftw3-dev
          libgtest-dev clang-format-19 gnuplot-nox pkgconf binutils g++ clang-14 git)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
