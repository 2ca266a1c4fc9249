#!/usr/bin/env bash
# Sets up, builds and runs the demo (with the playground page): scripts/demo.sh [OUTPUT DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
# The playground page beside the demo's page, where emscripten is installed.
if command -v em++ >/dev/null; then scripts/build-web.sh build/web; fi
exec build/bin/tamberlyn demo "${1:-demo-output}"
