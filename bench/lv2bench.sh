#!/usr/bin/env bash
# Times each LV2 plug-in's run() with lilv's lv2bench: ten seconds at 44.1 kHz
# in blocks of 1, 64, 512 and 4096 frames, controls at their defaults.
#   bench/lv2bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export LV2_PATH=$PWD/$build/lv2
printf '%-10s %8s %12s\n' plug-in block seconds
for block in 1 64 512 4096; do
  for plugin in nimbrel trembalk quellory; do
    seconds=$(lv2bench -n 441000 -b "$block" "urn:tamberlyn:lv2:$plugin" 2>/dev/null | tail -n 1 | cut -d' ' -f1)
    printf '%-10s %8s %12s\n' "$plugin" "$block" "$seconds"
  done
done
