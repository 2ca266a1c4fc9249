# Timing helpers the peer-comparison scripts share; sourced, after the script
# has made its scratch folder $work.

# CPU seconds (user + system) of one command, its output discarded, to the
# millisecond: the shell's own count of its finished children.
cpu_seconds() {
  local line
  line=$( ( "$@" >"$work/log" 2>&1 || exit 1; times ) | tail -1) ||
    { echo "${0##*/}: failed: $*" >&2; tail -5 "$work/log" >&2; exit 1; }
  awk -v t="$line" 'BEGIN {
    split(t, part, " "); total = 0
    for (i = 1; i <= 2; i++) { split(part[i], ms, /[ms]/); total += ms[1] * 60 + ms[2] }
    printf "%.3f", total
  }'
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
