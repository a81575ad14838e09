#!/usr/bin/env bash
# Installs the optimised build into a temporary prefix and builds programs
# outside the tree against it with clang++-19 and with g++: through
# find_package with the README's CMake lines (the example and
# scripts/consumer/one_runtime.cpp, which checks that the process holds
# libomp alone and that omp_set_max_active_levels reaches the library), and
# through the README's pkg-config recipes as written (one_runtime.cpp as
# app.cpp). A g++ target that links GCC's own OpenMP target beside the
# package must be refused when configuring; one whose own library links it
# gets libgomp all the same, as does a pkg-config build that links -lgomp,
# and the library's first plan must report it on standard error (once, and
# never in a process that holds libomp alone). Debian 12's default Clang,
# clang++-14, must be refused when configuring, with a message that names
# the compiler the package was built with. Compares the symbols both
# libraries export with the lists in scripts/exported_symbols (update them
# with --update when an interface changes on purpose).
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

# The README's lines between "<!-- install check: $1 -->" and the next
# "<!-- /install check -->", without the fences, DIR replaced by the prefix.
readme_lines() {
  local lines
  lines=$(awk -v start="<!-- install check: $1 -->" '
    $0 == start { on = 1; next }
    $0 == "<!-- /install check -->" { on = 0 }
    on && !/^```/' README.md | sed "s|\bDIR\b|$prefix|g")
  if [ -z "$lines" ]; then
    echo "README.md has no lines marked \"install check: $1\"" >&2
    exit 1
  fi
  printf '%s\n' "$lines"
}

# What the library's first plan says of a second OpenMP runtime.
second_runtime="second OpenMP runtime"

# Runs a built one_runtime.cpp; shows what it saw when it fails or when the
# library warned of a second runtime.
check_runtime() {
  local output
  if ! output=$("$2" 2>&1) || grep -q "$second_runtime" <<<"$output"; then
    printf '%s: failed\n%s\n' "$1" "$output" >&2
    exit 1
  fi
  echo "$1: ok"
}

readme_lines cmake >"$work/readme.cmake"
for compiler in clang++-19 g++; do
  build=$work/cmake-$compiler
  cmake -S scripts/consumer -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=$compiler \
    -DCMAKE_PREFIX_PATH="$prefix" -DVEK_README_CMAKE="$work/readme.cmake" \
    -DVEK_CONSUMER_SOURCE="$root/examples/parallel_roundtrip.cpp" >/dev/null
  cmake --build "$build" >/dev/null
  check_runtime "find_package consumer, $compiler" "$build/app"
  "$build/program" >/dev/null
  echo "find_package example, $compiler: ok"

  # The compiler's own OpenMP target beside the package's: libgomp with g++.
  if cmake -S scripts/consumer -B "$build" -DVEK_CONSUMER_OWN_OPENMP=ON >"$work/own.log" 2>&1; then
    if [ $compiler = g++ ]; then
      echo "find_package consumer, $compiler: OpenMP::OpenMP_CXX beside vek::fft_omp not refused" >&2
      exit 1
    fi
    cmake --build "$build" >/dev/null
    check_runtime "find_package consumer with OpenMP::OpenMP_CXX, $compiler" "$build/app"
  elif [ $compiler = g++ ] && grep -q "two OpenMP runtimes" "$work/own.log"; then
    echo "find_package consumer with OpenMP::OpenMP_CXX, $compiler: refused"
  else
    cat "$work/own.log" >&2
    exit 1
  fi

  # The compiler's OpenMP target through a static library of the
  # consumer's own: configuring passes; with g++ the first plan warns, once.
  build=$work/indirect-$compiler
  cmake -S scripts/consumer -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=$compiler \
    -DCMAKE_PREFIX_PATH="$prefix" -DVEK_README_CMAKE="$work/readme.cmake" \
    -DVEK_CONSUMER_SOURCE="$root/examples/parallel_roundtrip.cpp" \
    -DVEK_CONSUMER_INDIRECT_OPENMP=ON >/dev/null
  cmake --build "$build" --target indirect >/dev/null
  "$build/indirect" >"$work/indirect.out" 2>"$work/indirect.err"
  warnings=$(grep -c "$second_runtime" "$work/indirect.err" || true)
  expected=0
  [ $compiler = g++ ] && expected=1
  if [ "$warnings" -ne $expected ] || { [ $expected = 1 ] && ! grep -q libgomp "$work/indirect.err"; }; then
    printf 'consumer library with OpenMP::OpenMP_CXX, %s: %s warnings of a second runtime, not %s\n' \
      $compiler "$warnings" $expected >&2
    cat "$work/indirect.out" "$work/indirect.err" >&2
    exit 1
  fi
  [ "$warnings" = 1 ] && said="warned once" || said="no warning"
  echo "consumer library with OpenMP::OpenMP_CXX, $compiler: ok ($said)"
done

# Debian 12's default clang++ (14) has no _Float16 on x86-64 and no omp.h
# for LLVM 19's libomp: configuring must refuse it and name the compiler the
# package was built with.
build=$work/cmake-clang++-14
if ! command -v clang++-14 >/dev/null; then
  echo "clang++-14 is missing: run scripts/setup.sh" >&2
  exit 1
fi
if cmake -S scripts/consumer -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_PREFIX_PATH="$prefix" -DVEK_README_CMAKE="$work/readme.cmake" \
  -DVEK_CONSUMER_SOURCE="$root/examples/parallel_roundtrip.cpp" >"$work/clang14.log" 2>&1; then
  echo "find_package consumer, clang++-14: not refused" >&2
  exit 1
elif grep -q "vek_fft_omp needs a C++ compiler" "$work/clang14.log" &&
  grep -q "The package was built with" "$work/clang14.log"; then
  echo "find_package consumer, clang++-14: refused"
else
  cat "$work/clang14.log" >&2
  exit 1
fi

for compiler in clang++-19 g++; do
  dir=$work/pkg-config-$compiler
  mkdir "$dir"
  cp scripts/consumer/one_runtime.cpp "$dir/app.cpp"
  recipe=$(readme_lines "pkg-config $compiler")
  (cd "$dir" && env -u PKG_CONFIG_PATH bash -euo pipefail -c "$recipe")
  check_runtime "pkg-config consumer, $compiler" "$dir/app"
done

# The README's g++ recipe linked with libgomp ahead of the package's
# libraries (a build outside CMake), which the library's first plan must
# report.
dir=$work/pkg-config-g++
libs=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs vek_fft_omp)
(cd "$dir" && g++ app.o -o app-gomp -lgomp $libs -Wl,-rpath,"$libdir")
if "$dir/app-gomp" >"$work/gomp.out" 2>"$work/gomp.err" || ! grep -q "$second_runtime" "$work/gomp.err"; then
  echo "pkg-config consumer, g++ with -lgomp: no warning of a second runtime" >&2
  cat "$work/gomp.out" "$work/gomp.err" >&2
  exit 1
fi
echo "pkg-config consumer, g++ with -lgomp: warned"
exit $status
