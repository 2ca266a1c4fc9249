#!/usr/bin/env bash
# The sampler's playback per output sample beside Csound's inverse-FFT
# resynthesis, and how far each output is from the default bank's:
#   Csound: pvsanal + pvsbuffer (2 s), pvsbufread looping the store into pvsynth;
#     its cost net of a render that only records (pvsanal + pvsbuffer, the input
#     written) is the playback alone;
#   quellory~ 2000 0 22050 OVERLAP 1 recording 2 s and looping it, with the
#     default bank (every bin an oscillator), with `phaselock 1` (one per
#     peak), with `fftsynth 1` (one inverse FFT per hop) and with both
#     (`fftsynth 1`, `phaselock 1`: the bins around each peak locked to it);
#     net of a render of its sources alone (so its 2 s of recording stay in);
# at N = 1024 (hop 256) and N = 256 (hop 64), on SECONDS of 44.1 kHz noise
# (default 60), medians of RUNS runs with the sides in turn (CPU seconds, user +
# system, of whole processes). Then each path renders 20 s of the noise and of a
# 220 Hz tone of 8 partials (amplitudes 0.25 / k) at N = 1024, and
# bench/playback_difference.py compares each with the default bank's from 3 s on:
# RMS level in dB, and the worst third-octave band (noise) or partial (tone)
# difference in dB; the input itself is compared the same way, for the default's
# own distance from it. The outputs are different syntheses, not the same samples.
#
#   bench/playback_compare.sh [BUILD-DIR] [SECONDS] [RUNS]   (default build, 60, 3)
#
# Installs Debian's csound when it is missing (needs root or sudo then).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build=${1:-build}
seconds=${2:-60}
runs=${3:-3}
tamberlyn=$build/bin/tamberlyn
needs_program "$tamberlyn" "$build"
check_seconds_and_runs "$seconds" 5 "$runs"

install_peers csound:csound

# The difference needs numpy: the first python3 on the path, or the system's.
python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
"$python" -c 'import numpy' 2>/dev/null || { echo "playback_compare: no python3 with numpy (python3-numpy)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The material's source lines; $1 noise or tone, $2 csound or tamberlyn.
source_lines() {
  local k
  case $1-$2 in
    noise-csound) echo "ain noise 0.5, 0" ;;
    noise-tamberlyn) echo "object in whitenoise~ 1 0.5" ;;
    tone-csound)
      for ((k = 1; k <= 8; k++)); do echo "a$k oscili $(awk -v k=$k 'BEGIN { print 0.25 / k }'), $((220 * k))"; done
      echo "ain = a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8" ;;
    tone-tamberlyn)
      echo "object in +~ 0"
      for ((k = 1; k <= 8; k++)); do
        echo "object p$k sine~ $((220 * k)) $(awk -v k=$k 'BEGIN { print 0.25 / k }')"
        echo "connect p$k in"
      done ;;
  esac
}

# Csound orchestra; $1 record or pvsynth, $2 the FFT size, $3 seconds, $4 the material, $5 the output.
csound_file() {
  local job=$1 n=$2 length=$3 material=$4 body
  case $job in
    record) body="fanal pvsanal ain, $n, $((n / 4)), $n, 1
ibuf, ktime pvsbuffer fanal, 2
out ain" ;;
    pvsynth) body="fanal pvsanal ain, $n, $((n / 4)), $n, 1
ibuf, ktime pvsbuffer fanal, 2
kt timeinsts
kloop wrap kt - 2, 0, 2
fplay pvsbufread (kt < 2 ? 0 : kloop), ibuf
out pvsynth(fplay)" ;;
  esac
  cat >"$work/$job-$n-$material.csd" <<EOF
<CsoundSynthesizer>
<CsOptions>
-d -m0 --nodisplays -f -W -o $5
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = $((n / 4))
nchnls = 1
0dbfs = 1
instr 1
$(source_lines "$material" csound)
$body
endin
</CsInstruments>
<CsScore>
i 1 0 $length
</CsScore>
</CsoundSynthesizer>
EOF
  echo "$work/$job-$n-$material.csd"
}

# Patch; $1 sources, default, phaselock, fftsynth or fftlocked, $2 the FFT size, $3 seconds, $4 the material, $5 the output.
patch_file() {
  local job=$1 n=$2 length=$3 material=$4 body
  case $job in
    sources) body="connect in out" ;;
    default | phaselock | fftsynth | fftlocked) body="object sampler quellory~ 2000 0 22050 4 1
connect in sampler
connect sampler:0 out
$(case $job in phaselock | fftlocked) echo "at 0 sampler phaselock 1" ;; esac)
$(case $job in fftsynth | fftlocked) echo "at 0 sampler fftsynth 1" ;; esac)
at 0 sampler bang" ;;
  esac
  cat >"$work/$job-$n-$material.tpatch" <<EOF
duration $length
vectorsize $((n / 4))
object out soundout~ $5
$(source_lines "$material" tamberlyn)
$body
EOF
  echo "$work/$job-$n-$material.tpatch"
}

samples=$((seconds * 44100))
printf '%-8s %-22s %10s %10s %12s %9s\n' N path "CPU s" "(base)" "ns/sample" "vs csound"
for n in 1024 256; do
  c_rec=() c_job=() t_src=() t_def=() t_pl=() t_fs=() t_fl=()
  c_rec_file=$(csound_file record "$n" "$seconds" noise "$work/c.wav")
  c_job_file=$(csound_file pvsynth "$n" "$seconds" noise "$work/c.wav")
  t_src_file=$(patch_file sources "$n" "$seconds" noise t.wav)
  t_def_file=$(patch_file default "$n" "$seconds" noise t.wav)
  t_pl_file=$(patch_file phaselock "$n" "$seconds" noise t.wav)
  t_fs_file=$(patch_file fftsynth "$n" "$seconds" noise t.wav)
  t_fl_file=$(patch_file fftlocked "$n" "$seconds" noise t.wav)
  for ((run = 0; run < runs; run++)); do  # the sides in turn
    c_rec+=("$(cpu_seconds csound "$c_rec_file")")
    t_src+=("$(cpu_seconds "$tamberlyn" run "$t_src_file" --dir "$work")")
    c_job+=("$(cpu_seconds csound "$c_job_file")")
    t_def+=("$(cpu_seconds "$tamberlyn" run "$t_def_file" --dir "$work")")
    t_pl+=("$(cpu_seconds "$tamberlyn" run "$t_pl_file" --dir "$work")")
    t_fs+=("$(cpu_seconds "$tamberlyn" run "$t_fs_file" --dir "$work")")
    t_fl+=("$(cpu_seconds "$tamberlyn" run "$t_fl_file" --dir "$work")")
  done
  awk -v n="$n" -v s="$samples" -v cr="$(median "${c_rec[@]}")" -v cj="$(median "${c_job[@]}")" \
      -v ts="$(median "${t_src[@]}")" -v td="$(median "${t_def[@]}")" -v tp="$(median "${t_pl[@]}")" \
      -v tf="$(median "${t_fs[@]}")" -v tl="$(median "${t_fl[@]}")" 'BEGIN {
    c = (cj - cr) / s * 1e9; d = (td - ts) / s * 1e9; p = (tp - ts) / s * 1e9
    f = (tf - ts) / s * 1e9; l = (tl - ts) / s * 1e9
    printf "%-8s %-22s %10.3f %10.3f %12.2f %9s\n", n, "csound pvsynth", cj, cr, c, "1.00"
    printf "%-8s %-22s %10.3f %10.3f %12.2f %9.2f\n", n, "quellory~ default", td, ts, d, (d > 0 ? c / d : 0)
    printf "%-8s %-22s %10.3f %10.3f %12.2f %9.2f\n", n, "quellory~ phaselock", tp, ts, p, (p > 0 ? c / p : 0)
    printf "%-8s %-22s %10.3f %10.3f %12.2f %9.2f\n", n, "quellory~ fftsynth", tf, ts, f, (f > 0 ? c / f : 0)
    printf "%-8s %-22s %10.3f %10.3f %12.2f %9.2f\n", n, "quellory~ fftsynth+lock", tl, ts, l, (l > 0 ? c / l : 0)
  }'
done
echo "CPU seconds of whole processes, $seconds s of noise each, medians of $runs runs with the sides in turn;" \
     "ns/sample = (CPU s − base) / samples; vs csound = Csound's ns/sample over the path's (above 1: faster)"

echo
printf '%-10s %-22s %10s %12s\n' material path "level dB" "worst dB"
for material in noise tone; do
  csound "$(csound_file pvsynth 1024 20 "$material" "$work/c-$material.wav")" >"$work/log" 2>&1 ||
    { echo "playback_compare: csound failed" >&2; tail -5 "$work/log" >&2; exit 1; }
  for job in sources default phaselock fftsynth fftlocked; do
    "$tamberlyn" run "$(patch_file "$job" 1024 20 "$material" "t-$job-$material.wav")" --dir "$work" >"$work/log" 2>&1 ||
      { echo "playback_compare: tamberlyn failed" >&2; tail -5 "$work/log" >&2; exit 1; }
  done
  "$python" bench/playback_difference.py "$material" 3 "$work/t-default-$material.wav" \
    "$work/t-phaselock-$material.wav" "$work/t-fftsynth-$material.wav" "$work/t-fftlocked-$material.wav" \
    "$work/c-$material.wav" "$work/t-sources-$material.wav" | {
    read -r level worst; printf '%-10s %-22s %10s %12s\n' "$material" "quellory~ phaselock" "$level" "$worst"
    read -r level worst; printf '%-10s %-22s %10s %12s\n' "$material" "quellory~ fftsynth" "$level" "$worst"
    read -r level worst; printf '%-10s %-22s %10s %12s\n' "$material" "quellory~ fftsynth+lock" "$level" "$worst"
    read -r level worst; printf '%-10s %-22s %10s %12s\n' "$material" "csound pvsynth" "$level" "$worst"
    read -r level worst; printf '%-10s %-22s %10s %12s\n' "$material" "(the input)" "$level" "$worst"
  }
done
echo "against quellory~'s default bank at N = 1024, 20 s rendered, from 3 s on: RMS level difference;" \
     "worst third-octave band 100 Hz-16 kHz (noise) or partial 1-8 (tone) difference, each against its own level"
