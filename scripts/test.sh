#!/usr/bin/env bash
# Sets up, builds and runs every test twice: in the normal build (build/) and
# in the address+undefined-behaviour sanitizer build (build-sanitize/), then
# the short fuzzing and soak runs (scripts/stress.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$jobs"

# The sanitizer build uses CMake's default generator, as a plain
# `cmake -S . -B build && cmake --build build` does: both generators stay tested.
scripts/build.sh build-sanitize -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug -DTAMBERLYN_SANITIZE=ON -DTAMBERLYN_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
scripts/stress.sh
