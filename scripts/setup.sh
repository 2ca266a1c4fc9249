#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# where they are missing. Needs root or sudo only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libsndfile1-dev libcli11-dev                 # the command-line host
  libcairo2-dev                                # its spectrogram pictures
  libfftw3-dev                                 # the FFT benchmark's peer
  clang libclang-rt-14-dev                     # the fuzzers (scripts/stress.sh)
  puredata-core puredata-dev puredata-utils    # the Pd externals and their tests
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
