# What the peer-comparison scripts share; sourced right after their `cd` to
# the project's top. Their lines start with the script's name.
script=${0##*/}
script=${script%.sh}

# needs_program PROGRAM BUILD-DIR: stops unless the build has made PROGRAM.
needs_program() {
  [ -x "$1" ] || { echo "$script: no $1: build first (scripts/build.sh $2)" >&2; exit 2; }
}

# check_seconds_and_runs SECONDS LEAST RUNS: stops unless SECONDS is a whole
# number of at least LEAST and RUNS a whole number of at least 1.
check_seconds_and_runs() {
  [[ $1 =~ ^[0-9]+$ && $1 -ge $2 ]] || { echo "$script: SECONDS must be a whole number of at least $2" >&2; exit 2; }
  [[ $3 =~ ^[1-9][0-9]*$ ]] || { echo "$script: RUNS must be a whole number of at least 1" >&2; exit 2; }
}

# install_peers COMMAND:PACKAGE...: installs the Debian package of each
# command that is missing (needs root or sudo then).
install_peers() {
  local missing=() pair sudo=()
  for pair in "$@"; do command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$script: installing Debian's ${missing[*]}" >&2
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# CPU seconds (user + system) of one command, its output kept in $work/log
# ($work: the script's scratch folder), to the microsecond: the kernel's count
# for the command and its children (getrusage of a Python parent that only
# waits for it).
cpu_seconds() {
  python3 - "$work/log" "$@" <<'PY' ||
import resource, subprocess, sys
def children():  # a process can start with its parent's count, carried over by exec
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime
before = children()
with open(sys.argv[1], "wb") as log:
    if subprocess.run(sys.argv[2:], stdout=log, stderr=subprocess.STDOUT).returncode != 0:
        sys.exit(1)
print(f"{children() - before:.6f}")
PY
    { echo "$script: failed: $*" >&2; tail -5 "$work/log" >&2; exit 1; }
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
