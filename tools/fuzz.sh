#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs the binary reader's fuzzer for the
# given number of seconds on a copy of the committed seed corpus. Any crash, sanitizer report,
# leak or allocation over the limit fails the run; the input is kept in build-fuzz/artifacts/.
# Usage: tools/fuzz.sh [seconds]      (FUZZ_WORKERS=N runs N fuzzing processes at once)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ found (tools/setup.sh fuzz installs it)" >&2
  exit 1
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DVORALIN_BUILD_FUZZ=ON -DVORALIN_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$jobs" --target voralin_fuzz_binary_reader

run=build-fuzz/fuzz-run
rm -rf "$run"
mkdir -p "$run/corpus" build-fuzz/artifacts
cp tests/fuzz/corpus/* "$run/corpus/"

parallel=()
if [ -n "${FUZZ_WORKERS:-}" ]; then parallel=(-fork="$FUZZ_WORKERS"); fi
# Seeds are small; 4 KiB inputs reach every record kind. No input may make the reader allocate
# more than a few times its own size, so 64 MB is far beyond anything legitimate.
echo "fuzz: binary reader for ${seconds}s"
build-fuzz/tests/fuzz/voralin_fuzz_binary_reader "${parallel[@]}" \
  -max_total_time="$seconds" -max_len=4096 -malloc_limit_mb=64 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$run/corpus"
