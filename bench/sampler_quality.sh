#!/usr/bin/env bash
# quellory~'s playback quality beside Rubber Band's finer engine (-3), in one
# table: bench_sampler_quality writes the test sounds, Rubber Band renders
# each case it has (speeds 1, 0.5 and 0.25; the vowel a fifth up, with -F
# keeping its formants; it has no backwards or frozen playback), and the
# program measures its own playback and those renders alike.
#
#   bench/sampler_quality.sh [BUILD-DIR]   (default build)
#
# Installs Debian's rubberband-cli when it is missing (needs root or sudo then).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build=${1:-build}
program=$build/bin/bench_sampler_quality
needs_program "$program" "$build"

install_peers rubberband:rubberband-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --inputs "$work"

# rubberband -3 with the given options, quietly; $1 the input, $2 the output.
render() {
  local input=$1 output=$2
  shift 2
  rubberband -3 -q "$@" "$work/$input.wav" "$work/$output.wav" >"$work/log" 2>&1 ||
    { echo "sampler_quality: rubberband failed on $output" >&2; tail -5 "$work/log" >&2; exit 1; }
}
for sound in tone sine; do
  render "$sound" "$sound-x1" -t 1
  render "$sound" "$sound-half" -t 2
  render "$sound" "$sound-quarter" -t 4
done
render vowel vowel-fifth -f 1.5
render vowel vowel-fifth-formant -f 1.5 -F

"$program" --peer "$work" "rubberband -3"
