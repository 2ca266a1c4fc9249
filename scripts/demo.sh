#!/usr/bin/env bash
# Sets up, builds and runs the demo: scripts/demo.sh [OUTPUT DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
exec build/bin/tamberlyn demo "${1:-demo-output}"
