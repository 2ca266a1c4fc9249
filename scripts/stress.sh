#!/usr/bin/env bash
# Short stress runs for CI: every fuzzer for a bounded time on its saved
# corpus (a clang build with libFuzzer, address and undefined-behaviour
# sanitizers, in build-fuzz/), then the soak program from the normal build
# (build/, which scripts/test.sh builds first) for an hour of audio per
# object (its cost drift reported, not judged). Fails on the first crash,
# hang, failed check or failed soak.
#   scripts/stress.sh [SECONDS PER FUZZER, default 60] [HOURS OF AUDIO PER OBJECT, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
hours=${2:-1}
jobs=$(nproc)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBERLYN_FUZZ=ON \
  -DTAMBERLYN_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs" --target tamberlyn_fuzzers

# New inputs go to a scratch folder; the saved corpus is only read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  mkdir -p "$scratch/$name"
  echo "stress: fuzz_$name for $seconds s"
  build-fuzz/bin/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$scratch/$name-" "$scratch/$name" "$corpus" \
    2>"$scratch/$name.log" || { tail -n 60 "$scratch/$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done" "$scratch/$name.log"
done

for object in nimbrel~ quellory~ trembalk~; do
  build/bin/soak --object "$object" --hours "$hours" --seed "${SOAK_SEED:-$RANDOM}"
done
