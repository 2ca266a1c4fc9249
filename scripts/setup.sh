#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# where they are missing. Needs root or sudo only when something is missing.
#
# Quiet: one line per step. The package manager's full output goes to a log
# file, whose path is printed if a step fails. When another install holds the
# package manager's lock, it says so and waits for it, at most
# TAMBERLYN_SETUP_LOCK_WAIT seconds (default 300).
set -euo pipefail

# One package group per line.
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libsndfile1-dev libcli11-dev                 # the command-line host
  libcairo2-dev                                # its spectrogram pictures
  jackd2 libjack-jackd2-dev                    # live runs and playing, and their tests
  liblo-dev                                    # OSC messages to live runs
  libfftw3-dev                                 # the FFT benchmark's peer
  clang libclang-rt-14-dev                     # the fuzzers (scripts/stress.sh)
  clang-format                                 # the format check (scripts/check_format.sh)
  puredata-core puredata-dev puredata-utils    # the Pd externals and their tests
  libsoxr-dev                                  # resampling files to the run's rate
  lv2-dev lilv-utils liblilv-dev lv2file jalv  # the LV2 plug-ins and their tests
  python3-dev python3-pybind11 python3-numpy python3-pytest  # the Python module and its tests
  emscripten nodejs chromium                   # the WebAssembly build, its node and browser tests
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

lock_wait=${TAMBERLYN_SETUP_LOCK_WAIT:-300}
log=$(mktemp "${TMPDIR:-/tmp}/tamberlyn-setup.XXXXXX.log")
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# step DESCRIPTION COMMAND...: runs the command with its output in the log,
# retrying while another process holds the package manager's lock.
step() {
  local description=$1
  shift
  echo "setup: $description"
  local deadline=$((SECONDS + lock_wait)) said="" start output holder
  while true; do
    start=$(stat -c %s "$log")
    if "$@" >>"$log" 2>&1; then return 0; fi
    output=$(tail -c +"$((start + 1))" "$log")
    if ! grep -q "Could not get lock" <<<"$output"; then
      echo "setup: failed: $description; the full log is in $log" >&2
      grep "^E: " <<<"$output" | head -n 3 | sed 's/^/setup:   /' >&2 || true
      exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "setup: failed: another package install still holds the lock after ${lock_wait} s;" \
        "the full log is in $log" >&2
      exit 1
    fi
    if [ -z "$said" ]; then
      holder=$(grep -o "held by process [0-9]* ([^)]*)" <<<"$output" | head -n 1 || true)
      echo "setup: another package install holds the lock${holder:+ ($holder)}; waiting up to ${lock_wait} s"
      said=yes
    fi
    sleep 1
  done
}

apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -q -y)
# jackd2 asks whether to raise real-time limits; answer no before it asks.
if [[ " ${missing[*]} " == *" jackd2 "* ]]; then
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo[@]}" debconf-set-selections >>"$log" 2>&1 ||
    { echo "setup: failed: preseeding jackd2's question; the full log is in $log" >&2; exit 1; }
fi
step "updating the package lists" "${apt[@]}" update
step "installing ${missing[*]}" "${apt[@]}" install --no-install-recommends "${missing[@]}"
rm -f "$log"
echo "setup: done"
