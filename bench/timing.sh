# Timing helpers the peer-comparison scripts share; sourced, after the script
# has made its scratch folder $work.

# CPU seconds (user + system) of one command, its output discarded, to the
# microsecond: the kernel's count for the command and its children
# (getrusage of a Python parent that only waits for it).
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
    { echo "${0##*/}: failed: $*" >&2; tail -5 "$work/log" >&2; exit 1; }
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
