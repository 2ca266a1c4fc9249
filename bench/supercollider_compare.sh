#!/usr/bin/env bash
# Whole-process CPU of the cross-synthesis job rendered by SuperCollider's
# server without real time and by `tamberlyn run`:
#   cross N=1024 hop 256, cross N=256 hop 64: FFT ×2 + PV_MagMul + IFFT (Hann
#     windows) against trembalk~ (overlap 4, window factor 1) on a 220 Hz sine
#     driver and a white-noise filter, both of amplitude 0.5.
# Each job renders SECONDS of mono 44.1 kHz audio to a float WAV file (default
# 60). Each side also renders its sources alone (the same generators summed to
# the output). Printed: CPU seconds of each, the whole-process ratio (server /
# tamberlyn) and the ratio net of the sources.
# bench/supercollider_score.py writes the server's score (its synth definition
# compiled in the score itself), so the language is not needed.
#
#   bench/supercollider_compare.sh [BUILD-DIR] [SECONDS] [RUNS]   (default build, 60, 3)
#
# Installs Debian's supercollider-server when it is missing (needs root or sudo then).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build=${1:-build}
seconds=${2:-60}
runs=${3:-3}
tamberlyn=$build/bin/tamberlyn
needs_program "$tamberlyn" "$build"
check_seconds_and_runs "$seconds" 5 "$runs"

install_peers scsynth:supercollider-server

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The server looks for stored definitions there; an empty folder keeps it from the user's.
export SC_SYNTHDEF_PATH=$work

# Patch for the same job; $1 the job, $2 the FFT size (the vector size is a quarter of it).
patch_file() {
  local job=$1 n=$2 body
  case $job in
    cross-sources) body="object drv sine~ 220 0.5
object fil whitenoise~ 1 0.5
connect drv out
connect fil out" ;;
    cross) body="object drv sine~ 220 0.5
object fil whitenoise~ 1 0.5
object cross trembalk~ 4 1
connect drv cross:0
connect fil cross:1
connect cross out" ;;
  esac
  cat >"$work/$job-$n.tpatch" <<PATCH
duration $seconds
vectorsize $((n / 4))
object out soundout~ tamberlyn-out.wav
$body
PATCH
  echo "$work/$job-$n.tpatch"
}

# The server rendering a score without real time: SCORE, then these.
server_args=(_ "$work/server-out.wav" 44100 WAV float)

printf '%-14s %9s %9s %9s %9s %7s %7s\n' job server "(sources)" tamberlyn "(sources)" whole net
for n in 1024 256; do
  s_src=() s_job=() t_src=() t_job=()
  python3 bench/supercollider_score.py cross-sources "$n" "$seconds" "$work/cross-sources-$n.osc"
  python3 bench/supercollider_score.py cross "$n" "$seconds" "$work/cross-$n.osc"
  t_src_file=$(patch_file cross-sources "$n")
  t_job_file=$(patch_file cross "$n")
  for ((run = 0; run < runs; run++)); do  # the two sides in turn
    s_src+=("$(cpu_seconds scsynth -o 1 -i 0 -N "$work/cross-sources-$n.osc" "${server_args[@]}")")
    t_src+=("$(cpu_seconds "$tamberlyn" run "$t_src_file" --dir "$work")")
    s_job+=("$(cpu_seconds scsynth -o 1 -i 0 -N "$work/cross-$n.osc" "${server_args[@]}")")
    t_job+=("$(cpu_seconds "$tamberlyn" run "$t_job_file" --dir "$work")")
  done
  awk -v name="cross N=$n" -v sj="$(median "${s_job[@]}")" -v ss="$(median "${s_src[@]}")" \
      -v tj="$(median "${t_job[@]}")" -v ts="$(median "${t_src[@]}")" 'BEGIN {
    sn = sj - ss; tn = tj - ts
    whole = tj > 0 ? sprintf("%.1f", sj / tj) : "n/a"
    net = tn > 0 ? sprintf("%.1f", sn / tn) : "n/a"
    printf "%-14s %9.3f %9.3f %9.3f %9.3f %7s %7s\n", name, sj, ss, tj, ts, whole, net
  }'
done
echo "CPU seconds (user + system) of whole processes, $seconds s of audio each, medians of $runs runs" \
     "with the two sides in turn; whole = server / tamberlyn; net = (server − its sources) / (tamberlyn − its sources)"
