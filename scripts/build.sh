#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [CMAKE OPTIONS...]
# Ninja unless the options name another generator (-G GENERATOR). A tree made
# before with another generator is configured afresh: CMake cannot switch one.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
generator=Ninja
options=()
while (($#)); do
  case $1 in
    -G) generator=$2; shift 2 ;;
    -G*) generator=${1#-G}; shift ;;
    *) options+=("$1"); shift ;;
  esac
done
cache=$dir/CMakeCache.txt
if [[ -f $cache ]] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$cache"; then
  echo "build.sh: $dir was made with another generator; configuring it afresh for $generator"
  rm -rf "$cache" "$dir/CMakeFiles"
fi
cmake -S . -B "$dir" -G "$generator" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
