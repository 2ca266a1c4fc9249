#!/usr/bin/env bash
# Whole-process CPU of the same jobs rendered by Csound and by `tamberlyn run`:
#   cross N=1024 hop 256, cross N=256 hop 64: pvsanal ×2 + pvscross + pvsynth
#     against trembalk~ (overlap 4, window factor 1) on a sine driver and a noise filter;
#   sampler N=1024, sampler N=256: pvsanal + pvsbuffer/pvsbufread + pvsadsyn with
#     every bin sounding, against quellory~ recording 2 s of noise and playing it back.
# Each job renders SECONDS of mono 44.1 kHz audio to a float WAV file (default 60).
# Each side also renders its sources alone (the same generators written to a file).
# Printed: CPU seconds of each, the whole-process ratio (Csound / tamberlyn) and the
# ratio net of the sources ((Csound − its sources) / (tamberlyn − its sources)).
#
#   bench/csound_compare.sh [BUILD-DIR] [SECONDS] [RUNS] [JOBS]   (default build, 60, 3, "cross sampler")
#
# Installs Debian's csound when it is missing (needs root or sudo then).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build=${1:-build}
seconds=${2:-60}
runs=${3:-3}
jobs=${4:-cross sampler}
for job in $jobs; do
  case $job in cross | sampler) ;; *) echo "csound_compare.sh: no job '$job' (the jobs: cross, sampler)" >&2; exit 2 ;; esac
done
tamberlyn=$build/bin/tamberlyn
needs_program "$tamberlyn" "$build"
check_seconds_and_runs "$seconds" 5 "$runs"

install_peers csound:csound

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Csound orchestra for a job; $1 the job, $2 the FFT size, $3 the hop.
csound_file() {
  local job=$1 n=$2 hop=$3 body
  case $job in
    cross-sources) body="adrv oscili 0.5, 220
afil noise 0.5, 0
out adrv + afil" ;;
    cross) body="adrv oscili 0.5, 220
afil noise 0.5, 0
fdrv pvsanal adrv, $n, $hop, $n, 1
ffil pvsanal afil, $n, $hop, $n, 1
fx pvscross fdrv, ffil, 1, 1
out pvsynth(fx)" ;;
    sampler-sources) body="ain noise 0.5, 0
out ain" ;;
    sampler) body="ain noise 0.5, 0
fanal pvsanal ain, $n, $hop, $n, 1
ibuf, ktime pvsbuffer fanal, 2
kt timeinsts
kloop wrap kt - 2, 0, 2
fplay pvsbufread (kt < 2 ? 0 : kloop), ibuf
out pvsadsyn(fplay, $((n / 2 + 1)), 1)" ;;
  esac
  cat >"$work/$job-$n.csd" <<EOF
<CsoundSynthesizer>
<CsOptions>
-d -m0 --nodisplays -f -W -o $work/csound-out.wav
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = $hop
nchnls = 1
0dbfs = 1
instr 1
$body
endin
</CsInstruments>
<CsScore>
i 1 0 $seconds
</CsScore>
</CsoundSynthesizer>
EOF
  echo "$work/$job-$n.csd"
}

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
    sampler-sources) body="object in whitenoise~ 1 0.5
connect in out" ;;
    sampler) body="object in whitenoise~ 1 0.5
object sampler quellory~ 2000 0 22050 4 1
connect in sampler
connect sampler:0 out
at 0 sampler bang" ;;
  esac
  cat >"$work/$job-$n.tpatch" <<EOF
duration $seconds
vectorsize $((n / 4))
object out soundout~ tamberlyn-out.wav
$body
EOF
  echo "$work/$job-$n.tpatch"
}

printf '%-16s %10s %10s %10s %10s %7s %7s\n' job "csound" "(sources)" "tamberlyn" "(sources)" whole net
for job in $jobs; do
  for n in 1024 256; do
    c_src=() c_job=() t_src=() t_job=()
    c_src_file=$(csound_file "$job-sources" "$n" $((n / 4)))
    c_job_file=$(csound_file "$job" "$n" $((n / 4)))
    t_src_file=$(patch_file "$job-sources" "$n")
    t_job_file=$(patch_file "$job" "$n")
    for ((run = 0; run < runs; run++)); do  # the two sides in turn
      c_src+=("$(cpu_seconds csound "$c_src_file")")
      t_src+=("$(cpu_seconds "$tamberlyn" run "$t_src_file" --dir "$work")")
      c_job+=("$(cpu_seconds csound "$c_job_file")")
      t_job+=("$(cpu_seconds "$tamberlyn" run "$t_job_file" --dir "$work")")
    done
    awk -v name="$job N=$n" -v cj="$(median "${c_job[@]}")" -v cs="$(median "${c_src[@]}")" \
        -v tj="$(median "${t_job[@]}")" -v ts="$(median "${t_src[@]}")" 'BEGIN {
      cn = cj - cs; tn = tj - ts
      whole = tj > 0 ? sprintf("%.1f", cj / tj) : "n/a"
      net = tn > 0 ? sprintf("%.1f", cn / tn) : "n/a"
      printf "%-16s %10.3f %10.3f %10.3f %10.3f %7s %7s\n", name, cj, cs, tj, ts, whole, net
    }'
  done
done
echo "CPU seconds (user + system) of whole processes, $seconds s of audio each, medians of $runs runs" \
     "with the two sides in turn; whole = csound / tamberlyn; net = (csound − its sources) / (tamberlyn − its sources)"
