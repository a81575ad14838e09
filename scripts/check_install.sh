#!/usr/bin/env bash
# Installs the optimised build into a temporary prefix, builds the example
# outside the tree against it once through find_package and once through
# pkg-config, runs both, and compares the symbols both libraries export with
# the lists in scripts/exported_symbols (update them with --update when an
# interface changes on purpose).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/release --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name libvek_core.so.0 | head -1)")
libdir=$prefix/${libdir#./}

status=0
for library in vek_core vek_fft_omp; do
  list=scripts/exported_symbols/lib$library.txt
  nm -D --defined-only "$libdir/lib$library.so.0" | awk '{print $NF}' | LC_ALL=C sort >"$work/$library.txt"
  if [ "${1:-}" = "--update" ]; then
    cp "$work/$library.txt" "$list"
  elif ! diff -u "$list" "$work/$library.txt"; then
    echo "lib$library exports other symbols than $list" >&2
    status=1
  fi
done

cmake -S scripts/consumer -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_PREFIX_PATH="$prefix" -DVEK_CONSUMER_SOURCE="$root/examples/parallel_roundtrip.cpp" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/parallel_roundtrip" >/dev/null
echo "find_package consumer: ok"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
clang++-19 -std=c++20 -O2 examples/parallel_roundtrip.cpp $(pkg-config --cflags --libs vek_fft_omp) \
  -Wl,-rpath,"$libdir" -o "$work/parallel_roundtrip_pc"
"$work/parallel_roundtrip_pc" >/dev/null
echo "pkg-config consumer: ok"
exit $status
