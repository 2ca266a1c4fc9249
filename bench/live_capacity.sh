#!/usr/bin/env bash
# Live capacity: how many instances of each object one core runs at a 64-frame
# period, 48 kHz, on a private JACK dummy server, without an xrun; beside Pd
# running its own equivalents on the same kind of server:
#   cross    trembalk~ 4 1 (N = 256, hop 64) on a 220 Hz sine driver and a noise
#            filter | Pd: rfft~ ×2, magnitudes by sqrt~, the driver scaled by
#            filter / driver magnitude, rifft~, Hann windows, in block~ 256 4
#   lowpass  nimbrel~ 1000 0.5 on noise | Pd: vcf~ (its low-pass outlet), the same
#            noise, a sig~ centre of 1000 Hz and a Q of 5
#   sampler  quellory~ 500 0 22050 4 1 (N = 256, the whole band) recording 0.5 s
#            of noise and playing it back, by default and with `phaselock 1`;
#            Pd has no built-in spectral sampler, so this row has no Pd figure
# Every instance has its own object; the sources are shared and the outputs
# summed into one port. jackd, the client and an xrun monitor run pinned to
# CORE with taskset; the server runs with real-time priority (-R -P 70, its
# clients' process threads just below) unless MODE is nort (--no-realtime:
# there the server's own wake-ups come late on a shared core and count as
# xruns with a single instance, so that mode measures the scheduler more than
# the objects). The monitor is a `tamberlyn live` client
# with an empty chain: JACK tells every client of an xrun, so one count serves
# both hosts (Pd reports none of its own; its JACK callback waits for its
# scheduler, so a Pd that falls behind leaves a period unfinished). A trial runs
# SECONDS; K doubles from 1 until a trial has an xrun, then a bisection finds
# the largest K without one (to within an eighth). A trial with xruns is
# followed by a control trial, the server and the monitor alone: if that has
# xruns too, the machine lost the core (another process, the hypervisor), not
# the client, and the trial is run again (at most four times, 10 s apart;
# after the fourth it counts only with more than twice the control's xruns and
# two); if not, the trial runs once more and that one counts. A trial whose client holds the
# core so that the monitor or the client cannot end (real-time threads keep
# the others off it) is stopped by a time limit and counts as overloaded.
# Every process started here is stopped by its PID.
#
#   bench/live_capacity.sh [BUILD-DIR] [CORE] [SECONDS] [MODE] [JOB...]
#   (default build, 2, 8, rt, and every job: cross lowpass sampler sampler-phaselock)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
core=${2:-2}
seconds=${3:-8}
mode=${4:-rt}
jobs=("${@:5}")
[ ${#jobs[@]} -gt 0 ] || jobs=(cross lowpass sampler sampler-phaselock)
tamberlyn=$(realpath "$build/bin/tamberlyn" 2>/dev/null || true)
[ -x "$tamberlyn" ] || { echo "live_capacity: no $build/bin/tamberlyn: build first (scripts/build.sh $build)" >&2; exit 2; }
[[ $core =~ ^[0-9]+$ ]] || { echo "live_capacity: CORE must be a core number" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 3 ]] || { echo "live_capacity: SECONDS must be a whole number of at least 3" >&2; exit 2; }
case $mode in
  rt) priority=(-R -P 70) ;;
  nort) priority=(--no-realtime) ;;
  *) echo "live_capacity: MODE must be rt or nort" >&2; exit 2 ;;
esac
for job in "${jobs[@]}"; do
  case $job in cross | lowpass | sampler | sampler-phaselock) ;; *) echo "live_capacity: no job '$job'" >&2; exit 2 ;; esac
done
for tool in jackd pd taskset timeout; do
  command -v $tool >/dev/null || { echo "live_capacity: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
server=tamberlyn-capacity-$$
# The PIDs of the processes running, one a line: trials run in subshells, and
# the script's own exit stops what theirs left.
started() { echo "$1" >>"$work/pids"; }
stop_all() {
  local pid
  [ -f "$work/pids" ] || return 0
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/pids"
  while read -r pid; do
    wait "$pid" 2>/dev/null || while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done <"$work/pids"
  rm -f "$work/pids"
}
trap 'stop_all; rm -rf "$work"' EXIT

# A tamberlyn patch with K instances of the job's object; $1 the job, $2 K.
tamberlyn_patch() {
  local job=$1 k=$2 i f=$work/t-$1-$2.tpatch
  {
    echo "duration $((seconds + 600))"
    echo "object out dac~ 1"
    case $job in
      cross) echo "object drv sine~ 220 0.5"; echo "object fil whitenoise~ 1 0.5" ;;
      *) echo "object src whitenoise~ 1 0.5" ;;
    esac
    for ((i = 0; i < k; i++)); do
      case $job in
        cross) echo "object x$i trembalk~ 4 1"; echo "connect drv x$i:0"; echo "connect fil x$i:1" ;;
        lowpass) echo "object x$i nimbrel~ 1000 0.5"; echo "connect src x$i" ;;
        sampler*) echo "object x$i quellory~ 500 0 22050 4 1"; echo "connect src x$i" ;;
      esac
      echo "connect x$i:0 out"
      case $job in
        sampler) echo "at 0 x$i bang" ;;
        sampler-phaselock) echo "at 0 x$i phaselock 1"; echo "at 0 x$i bang" ;;
      esac
    done
  } >"$f"
  echo "$f"
}

# Pd's cross synthesis, one abstraction per instance: driver and filter in, the result out.
cat >"$work/pdcross.pd" <<'EOF'
#N canvas 0 0 600 600 12;
#X obj 10 10 inlet~;
#X obj 200 10 inlet~;
#X obj 400 10 block~ 256 4;
#X obj 400 40 table \$0-win 256;
#X obj 10 70 tabreceive~ \$0-win;
#X obj 10 100 *~;
#X obj 200 100 *~;
#X obj 10 130 rfft~;
#X obj 200 130 rfft~;
#X obj 10 160 *~;
#X obj 60 160 *~;
#X obj 10 190 +~;
#X obj 10 220 sqrt~;
#X obj 10 250 +~ 1e-09;
#X obj 200 160 *~;
#X obj 250 160 *~;
#X obj 200 190 +~;
#X obj 200 220 sqrt~;
#X obj 200 280 /~;
#X obj 100 310 *~;
#X obj 150 310 *~;
#X obj 100 340 rifft~;
#X obj 100 370 *~;
#X obj 100 400 *~ 0.0026;
#X obj 100 430 outlet~;
#X obj 400 70 loadbang;
#X obj 400 100 f \$0;
#X msg 400 130 \; \$1-win cosinesum 256 0.5 -0.5;
#X connect 0 0 5 0;
#X connect 4 0 5 1;
#X connect 1 0 6 0;
#X connect 4 0 6 1;
#X connect 5 0 7 0;
#X connect 6 0 8 0;
#X connect 7 0 9 0;
#X connect 7 0 9 1;
#X connect 7 1 10 0;
#X connect 7 1 10 1;
#X connect 9 0 11 0;
#X connect 10 0 11 1;
#X connect 11 0 12 0;
#X connect 12 0 13 0;
#X connect 8 0 14 0;
#X connect 8 0 14 1;
#X connect 8 1 15 0;
#X connect 8 1 15 1;
#X connect 14 0 16 0;
#X connect 15 0 16 1;
#X connect 16 0 17 0;
#X connect 17 0 18 0;
#X connect 13 0 18 1;
#X connect 7 0 19 0;
#X connect 18 0 19 1;
#X connect 7 1 20 0;
#X connect 18 0 20 1;
#X connect 19 0 21 0;
#X connect 20 0 21 1;
#X connect 21 0 22 0;
#X connect 4 0 22 1;
#X connect 22 0 23 0;
#X connect 23 0 24 0;
#X connect 25 0 26 0;
#X connect 26 0 27 0;
EOF

# A Pd patch with K instances; $1 the job, $2 K. Objects 0-3: the quitting
# timer and the output; 4-6 the sources; the instances from 7 on.
pd_patch() {
  local job=$1 k=$2 i f=$work/p-$1-$2.pd
  {
    echo "#N canvas 0 0 800 600 12;"
    echo "#X obj 10 10 loadbang;"
    echo "#X obj 10 40 delay $(((seconds + 600) * 1000));"
    echo "#X msg 10 70 \\; pd quit;"
    echo "#X obj 10 100 dac~ 1;"
    case $job in
      cross) echo "#X obj 10 130 osc~ 220;"; echo "#X obj 100 130 noise~;"; echo "#X obj 200 130 *~ 0.5;" ;;
      lowpass) echo "#X obj 10 130 noise~;"; echo "#X obj 100 130 sig~ 1000;"; echo "#X obj 200 130 *~ 0.5;" ;;
    esac
    for ((i = 0; i < k; i++)); do
      case $job in
        cross) echo "#X obj 10 $((160 + i)) pdcross;" ;;
        lowpass) echo "#X obj 10 $((160 + i)) vcf~ 5;" ;;
      esac
    done
    echo "#X connect 0 0 1 0;"
    echo "#X connect 1 0 2 0;"
    echo "#X connect 4 0 6 0;"
    for ((i = 0; i < k; i++)); do
      case $job in
        cross) echo "#X connect 6 0 $((7 + i)) 0;"; echo "#X connect 5 0 $((7 + i)) 1;" ;;
        lowpass) echo "#X connect 6 0 $((7 + i)) 0;"; echo "#X connect 5 0 $((7 + i)) 1;" ;;
      esac
      case $job in
        cross) echo "#X connect $((7 + i)) 0 3 0;" ;;
        lowpass) echo "#X connect $((7 + i)) 1 3 0;" ;;
      esac
    done
  } >"$f"
  echo "$f"
}

# The monitor's patch: a silent port for the length of a trial.
cat >"$work/monitor.tpatch" <<EOF
duration $seconds
object z constant~ 0
object o dac~ 1
connect z o
EOF

# Starts the server pinned to the core and waits until it takes clients.
start_server() {
  taskset -c "$core" jackd -n "$server" "${priority[@]}" -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
  started $!
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    JACK_DEFAULT_SERVER=$server jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "live_capacity: the JACK server did not start" >&2; tail -5 "$work/jackd.log" >&2; exit 1
}

# One trial; $1 the host (tamberlyn, pd, or none for a control trial: the
# server and the monitor alone), $2 the job, $3 K. The client starts first;
# once its port is there and two more seconds have passed (its start-up done:
# the chain built, Pd's DSP switched on), the monitor counts xruns for the
# trial's length; then the client is stopped (SIGINT: tamberlyn reports its DSP
# load). Prints "XRUNS CPU MEAN-LOAD PEAK-LOAD" (tamberlyn's own DSP load over
# its whole run; "-" for Pd), "overload" when the monitor or the client had to
# be killed, or "fail" when the client did not run.
trial() {
  local host=$1 job=$2 k=$3 client= port tries line xruns load=- peak=- cpu=- cpu_before overloaded=
  start_server
  case $host in
    tamberlyn)
      (cd "$work" && exec taskset -c "$core" "$tamberlyn" live "$(tamberlyn_patch "$job" "$k")" --server "$server" \
        --name client) >"$work/client.log" 2>&1 </dev/null &
      port=client:out_1 ;;
    pd)
      (cd "$work" && JACK_DEFAULT_SERVER=$server exec taskset -c "$core" pd -nogui -jack -nojackconnect -jackname client \
        -r 48000 -inchannels 0 -outchannels 1 -send "pd dsp 1" "$(pd_patch "$job" "$k")") >"$work/client.log" 2>&1 </dev/null &
      port=client:output_1 ;;
  esac
  if [ "$host" != none ]; then
    client=$!
    started "$client"
    for ((tries = 0; tries < 600; tries++)); do
      JACK_DEFAULT_SERVER=$server jack_lsp 2>/dev/null | grep -qx "$port" && break
      kill -0 "$client" 2>/dev/null || break
      sleep 0.1
    done
    sleep 2
    cpu_before=$(cpu_ticks "$client")
  fi
  # The monitor gets 20 s beyond its length (SIGINT, so it still reports; SIGKILL 5 s later).
  (cd "$work" && exec timeout -k 5 -s INT $((seconds + 20)) taskset -c "$core" "$tamberlyn" live monitor.tpatch \
    --server "$server" --name monitor) \
    >"$work/monitor.log" 2>&1 </dev/null || true
  grep -q 'xruns\?;' "$work/monitor.log" || overloaded=1
  if [ -n "$client" ]; then
    cpu=$(awk -v a="$cpu_before" -v b="$(cpu_ticks "$client")" -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
      'BEGIN { printf "%.0f%%", (b - a) / hz / s * 100 }')
    kill -INT "$client" 2>/dev/null || true
    # 10 s to stop, then SIGKILL.
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$client" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$client" 2>/dev/null; then
      kill -KILL "$client" 2>/dev/null || true
      overloaded=1
    fi
    wait "$client" || true
  fi
  stop_all
  [ -n "$overloaded" ] && { echo overload; return; }
  line=$(grep -o '[0-9]* xruns\?;' "$work/monitor.log" | tail -1) || { echo fail; return; }
  xruns=${line%% *}
  if [ "$host" = tamberlyn ]; then
    line=$(grep -o 'DSP load [0-9.]*% mean, [0-9.]*% peak' "$work/client.log" | tail -1) || { echo fail; return; }
    load=$(awk '{ print $3 }' <<<"$line")
    peak=$(awk '{ print $5 }' <<<"$line")
  fi
  echo "$xruns $cpu $load $peak"
}

# CPU time (user + system, clock ticks) a process has used so far; 0 once it is gone.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# A trial, checked as the header says when it has xruns; prints the line of
# the trial that counts. Each disturbed pair adds a line to $work/disturbed.
settled_trial() {
  local result control tries
  for ((tries = 1; ; tries++)); do
    result=$(trial "$@")
    case $result in
      0\ * | overload) echo "$result"; return ;;
      fail) echo "live_capacity: $1 $2 K=$3 did not run:" >&2; tail -3 "$work/client.log" >&2; echo "$result"; return ;;
    esac
    control=$(trial none "$2" 0)
    if [ "${control%% *}" = 0 ]; then
      echo "  $1 $2 K=$3: ${result%% *} xruns, none in a control trial; again" >&2
      trial "$@"
      return
    fi
    echo "$1 $2 $3 ${result%% *} ${control%% *}" >>"$work/disturbed"
    if [ $tries = 4 ]; then
      # Still noisy: the client is held to account only for clearly more xruns than the machine alone had.
      if [ "${result%% *}" -le $((2 * ${control%% *} + 2)) ]; then
        echo "  $1 $2 K=$3: ${result%% *} xruns, a control trial ${control%% *}: counted as none" >&2
        echo "0 ${result#* }"
      else
        echo "$result"
      fi
      return
    fi
    echo "  $1 $2 K=$3: ${result%% *} xruns, and a control trial had ${control%% *}: the machine's; again in 10 s" >&2
    sleep 10
  done
}

# A trial's line in words.
verdict() {
  case $1 in
    overload) echo overloaded ;;
    fail) echo "did not run" ;;
    *) echo "${1%% *} xruns" ;;
  esac
}

# The largest K without an xrun for a host and a job; prints "K CPU LOAD PEAK".
capacity() {
  local host=$1 job=$2 k=1 good=0 bad=0 result good_result="- - - -" mid
  while :; do
    result=$(settled_trial "$host" "$job" "$k")
    echo "  $host $job K=$k: $(verdict "$result")" >&2
    if [ "${result%% *}" = 0 ]; then good=$k good_result=$result; k=$((k * 2)); else bad=$k; break; fi
    [ $k -gt 65536 ] && break
  done
  while [ $bad -gt 0 ] && [ $((bad - good)) -gt $((good / 8 > 1 ? good / 8 : 1)) ]; do
    mid=$(((good + bad) / 2))
    result=$(settled_trial "$host" "$job" "$mid")
    echo "  $host $job K=$mid: $(verdict "$result")" >&2
    if [ "${result%% *}" = 0 ]; then good=$mid good_result=$result; else bad=$mid; fi
  done
  echo "$good ${good_result#* }"
}

start_load=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%-18s %10s %6s %14s %10s %6s\n' job tamberlyn CPU "DSP load" pd CPU
for job in "${jobs[@]}"; do
  read -r tk tcpu tload tpeak <<<"$(capacity tamberlyn "$job")"
  case $job in
    cross | lowpass) read -r pk pcpu _ <<<"$(capacity pd "$job")" ;;
    *) pk=— pcpu=— ;;
  esac
  printf '%-18s %10s %6s %14s %10s %6s\n' "$job" "$tk" "$tcpu" "$tload/$tpeak" "$pk" "$pcpu"
done
echo "instances on core $core without an xrun in $seconds s (a trial with xruns checked by a control trial and run again) at 48 kHz," \
     "period 64, JACK dummy server, $mode; CPU: the client process's share of the core during the trial;" \
     "DSP load: tamberlyn's own, mean/peak of the period over its whole run; trials discarded because a" \
     "control trial had xruns too: $(cat "$work/disturbed" 2>/dev/null | wc -l); load average at the start: $start_load, at the end:" \
     "$(cut -d' ' -f1-3 /proc/loadavg)"
