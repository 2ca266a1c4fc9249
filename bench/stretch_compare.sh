#!/usr/bin/env bash
# Whole-process wall and CPU seconds of the same everyday jobs done by
# `tamberlyn stretch` and by the peers' command lines, on one file:
#   time x2:    stretch -t 2      rubberband -3 -t 2       sox tempo 0.5
#   time x0.5:  stretch -t 0.5    rubberband -3 -t 0.5     sox tempo 2
#   pitch +7:   stretch -p 7      rubberband -3 -p 7       sox pitch 700
#   pitch -12:  stretch -p -12    rubberband -3 -p -12     sox pitch -1200
# The file: SECONDS of a stereo 44.1 kHz harmonic tone with vibrato under a
# noise breath (made by sox). Each job's three commands run in turn, RUNS
# times, and the medians are printed, with each peer's over ours.
#
#   bench/stretch_compare.sh [BUILD-DIR] [SECONDS] [RUNS]   (default build, 30, 5)
#
# Installs Debian's rubberband-cli and sox when they are missing (needs root or sudo then).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build=${1:-build}
seconds=${2:-30}
runs=${3:-5}
tamberlyn=$build/bin/tamberlyn
needs_program "$tamberlyn" "$build"
check_seconds_and_runs "$seconds" 1 "$runs"

install_peers rubberband:rubberband-cli sox:sox

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/in.wav
sox -n -r 44100 -c 2 -b 16 "$input" synth "$seconds" sine 220-222 sine 440 sine 660 pinknoise \
  remix 1,2v0.5,3v0.3,4v0.05 1v0.3,2,3v0.5,4v0.05 gain -n -6

# Wall and CPU seconds (user + system) of one command, its output discarded,
# as "WALL CPU": a monotonic clock around it, the shell's count of its children.
run_timed() {
  local start end line
  start=$(date +%s.%N)
  line=$( ( "$@" >"$work/log" 2>&1 || exit 1; times ) | tail -1) ||
    { echo "stretch_compare: failed: $*" >&2; tail -5 "$work/log" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v t="$line" -v s="$start" -v e="$end" 'BEGIN {
    split(t, part, " "); total = 0
    for (i = 1; i <= 2; i++) { split(part[i], ms, /[ms]/); total += ms[1] * 60 + ms[2] }
    printf "%.3f %.3f\n", e - s, total
  }'
}

# The three commands of a job: $1 the job's name.
commands_for() {
  case $1 in
    time-x2) ours=(-t 2); theirs=(-t 2); sox_effect=(tempo 0.5) ;;
    time-x0.5) ours=(-t 0.5); theirs=(-t 0.5); sox_effect=(tempo 2) ;;
    pitch+7) ours=(-p 7); theirs=(-p 7); sox_effect=(pitch 700) ;;
    pitch-12) ours=(-p -12); theirs=(-p -12); sox_effect=(pitch -1200) ;;
  esac
}

printf '%-10s %9s %9s %9s %9s %9s %9s %7s %7s\n' job "ours" "(cpu)" "rb -3" "(cpu)" "sox" "(cpu)" "rb/ours" "sox/ours"
for job in time-x2 time-x0.5 pitch+7 pitch-12; do
  commands_for "$job"
  ow=() oc=() rw=() rc=() sw=() sc=()
  for ((run = 0; run < runs; run++)); do  # the three in turn
    read -r w c < <(run_timed "$tamberlyn" stretch "$input" "$work/ours.wav" "${ours[@]}"); ow+=("$w"); oc+=("$c")
    read -r w c < <(run_timed rubberband -3 "${theirs[@]}" "$input" "$work/rb.wav"); rw+=("$w"); rc+=("$c")
    read -r w c < <(run_timed sox "$input" "$work/sox.wav" "${sox_effect[@]}"); sw+=("$w"); sc+=("$c")
  done
  awk -v name="$job" -v ow="$(median "${ow[@]}")" -v oc="$(median "${oc[@]}")" \
      -v rw="$(median "${rw[@]}")" -v rc="$(median "${rc[@]}")" \
      -v sw="$(median "${sw[@]}")" -v sc="$(median "${sc[@]}")" 'BEGIN {
    printf "%-10s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f\n", name, ow, oc, rw, rc, sw, sc, rw / ow, sw / ow
  }'
done
echo "wall and CPU seconds of whole processes on $seconds s of stereo 44.1 kHz audio, medians of $runs runs in turn"
