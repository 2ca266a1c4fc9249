// `tamberlyn live`: a patch played in real time as a client of a JACK
// server, at the server's rate and period (`tamberlyn play`, a sound file
// played so, is file_player.h).
//
// Live: adc~ and dac~ objects become input and output ports named after the
// instance (NAME_1, NAME_2, ...); soundin~ and soundout~ files are streamed
// off the real-time thread; ctlin~ and notein~ take the events of one MIDI
// input port, "midi_in". The patch's vector size (default: 64, or the period
// if that is smaller) must divide the server's period: each period runs
// period / vector size vectors, adding no latency; any other size is refused.
// Lines typed on `message_input` ("NAME MESSAGE...") and OSC messages
// (/NAME with the message's words as arguments; see osc_input.h for where
// they are taken and how bundles are timed) reach their object at the
// start of the next period; one that rebuilds its object's buffers (see
// rebuilds_buffers in host/description.h) is delivered by the main thread
// while the callback keeps the patch still and its ports silent, and lands at
// the start of the next period the patch plays; the patch's own `at` lines
// with such a message go the same way, in the first period that starts at or
// after their time. The run ends after the patch's duration, on
// SIGINT/SIGTERM/SIGHUP (see stop_on_interrupt), or early when the server
// goes away, a file fails, or the server's period cannot be followed; every
// soundout~ file is then written complete up to where the run ended. The
// files are takes (PatchHost::keeps_takes): each header is rewritten every
// second while it is written, so that a run killed outright leaves a
// readable take, recovered by the next command that writes its target.
//
// The run's parts: message_intake.h takes the typed and OSC lines,
// engine.h plays the patch on the real-time thread (its hand-over with the
// main thread in control_handover.h), and the host here makes the ports,
// hands the engine each period and follows the server on the main thread.
#ifndef TAMBERLYN_HOST_CLI_LIVE_LIVE_H
#define TAMBERLYN_HOST_CLI_LIVE_LIVE_H

#include <memory>
#include <optional>

#include "host/cli/console.h"
#include "host/cli/commands/patch_runner.h"
#include "host/cli/live/file_player.h"
#include "host/cli/live/osc_input.h"
#include "host/cli/live/server_connection.h"

namespace tamberlyn::cli {

struct LiveRequest {
    RunRequest run;  // the patch, its folder, the search path and the written format
    ServerChoice server{"tamberlyn"};
    int message_input = 0;               // file descriptor of the typed messages; -1: none
    std::optional<OscAddress> osc = {};  // also take the messages over OSC there
};

// What a finished live run reports on standard error, and returns.
struct LiveReport {
    double seconds = 0;  // of audio processed
    long periods = 0;
    int period = 0;  // frames, the last one used
    int vector_size = 0;
    long xruns = 0;
    double mean_load = 0;  // the callback's time over the period's, percent
    double peak_load = 0;
    float server_load = 0;  // the server's own figure at the end, percent
    long messages = 0;      // typed messages delivered
    long midi_events = 0;   // MIDI events delivered
};

// Runs the patch live; throws UsageError or Failure as `run` does, and
// Failure for a server that cannot be reached. A run cut short, or whose
// files missed frames, writes its files and then throws Failure saying so
// (and naming any file that could not be put in place).
LiveReport run_live(const LiveRequest &request, const std::shared_ptr<HostConsole> &console);

}  // namespace tamberlyn::cli

#endif
