#!/usr/bin/env bash
# scripts/setup.sh with stand-ins for dpkg-query and apt-get on the PATH (the
# real package manager must not run in a test): one line a step, the log kept
# and named only on failure, and a bounded wait while another install holds
# the lock.
#   tests/scripts/setup_test.sh PATH/TO/setup.sh
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"

# Every package is missing.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'deinstall ok config-files'
STUB
# apt-get prints pages; STUB_LOCKED calls fail on a held lock first, then it
# does what STUB_RESULT says (ok, or fail: an install that fails).
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
calls=$(($(cat "$STUB_STATE" 2>/dev/null || echo 0) + 1))
echo "$calls" >"$STUB_STATE"
for i in $(seq 1 200); do echo "Get:$i http://deb.example/debian bookworm/main package-$i"; done
if [ "$calls" -le "$STUB_LOCKED" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
[ "$STUB_RESULT" = ok ] || [[ " $* " != *" install "* ]] && exit 0
echo "E: Unable to locate package libnothing-dev" >&2
exit 100
STUB
# debconf-set-selections keeps what it is told.
cat >"$work/bin/debconf-set-selections" <<'STUB'
#!/bin/sh
cat >>"$STUB_STATE.debconf"
STUB
# Without root the script asks sudo, which must reach the stand-in too.
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/debconf-set-selections" "$work/bin/sudo"

failures=0
# check NAME LOCKED RESULT LOCK_WAIT EXPECTED_EXIT EXPECTED_OUTPUT (stdout and stderr, with LOG for the log's path)
check() {
  local name=$1 locked=$2 result=$3 wait=$4 expected_exit=$5 expected=$6 code=0 output log
  rm -f "$work/state" "$work/state.debconf" "$work"/tmp/*
  output=$(PATH="$work/bin:$PATH" TMPDIR="$work/tmp" STUB_STATE="$work/state" STUB_LOCKED=$locked \
    STUB_RESULT=$result TAMBERLYN_SETUP_LOCK_WAIT=$wait bash "$setup" 2>&1) || code=$?
  log=$(ls "$work"/tmp/*.log 2>/dev/null || true)
  expected=${expected//LOG/$log}
  if [ "$code" -ne "$expected_exit" ] || [ "$output" != "$expected" ]; then
    printf 'FAIL %s: exit %s (expected %s), output:\n%s\nexpected:\n%s\n' "$name" "$code" "$expected_exit" \
      "$output" "$expected"
    failures=$((failures + 1))
    return
  fi
  if ! grep -qx "jackd2 jackd/tweak_rt_limits boolean false" "$work/state.debconf"; then
    echo "FAIL $name: jackd2's real-time question was not answered"; failures=$((failures + 1)); return
  fi
  if [ "$expected_exit" -eq 0 ] && [ -n "$log" ]; then
    echo "FAIL $name: the log $log was left after success"; failures=$((failures + 1)); return
  fi
  if [ "$expected_exit" -ne 0 ] && ! grep -q "package-200" "$log"; then
    echo "FAIL $name: the log does not hold the full output"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

installing="setup: installing build-essential cmake ninja-build pkg-config git libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev libcli11-dev libcairo2-dev jackd2 libjack-jackd2-dev liblo-dev libfftw3-dev clang libclang-rt-14-dev clang-format puredata-core puredata-dev puredata-utils libsoxr-dev lv2-dev lilv-utils liblilv-dev lv2file jalv python3-dev python3-pybind11 python3-numpy python3-pytest emscripten nodejs chromium"

check "quiet when it works" 0 ok 300 0 "setup: updating the package lists
$installing
setup: done"

check "a failure names the log and the package manager's error" 0 fail 300 1 "setup: updating the package lists
$installing
setup: failed: ${installing#setup: }; the full log is in LOG
setup:   E: Unable to locate package libnothing-dev"

check "waits for a held lock, saying so once" 2 ok 300 0 "setup: updating the package lists
setup: another package install holds the lock (held by process 4242 (apt-get)); waiting up to 300 s
$installing
setup: done"

check "gives up on a lock held too long" 1000 ok 2 1 "setup: updating the package lists
setup: another package install holds the lock (held by process 4242 (apt-get)); waiting up to 2 s
setup: failed: another package install still holds the lock after 2 s; the full log is in LOG"

[ "$failures" -eq 0 ]
