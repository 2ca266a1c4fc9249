// `tamberlyn live` and `tamberlyn play`: a patch or a sound file played in
// real time as a client of a JACK server, at the server's rate and period.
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
#ifndef TAMBERLYN_HOST_CLI_LIVE_LIVE_H
#define TAMBERLYN_HOST_CLI_LIVE_LIVE_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/console.h"
#include "host/cli/commands/patch_runner.h"
#include "host/cli/live/osc_input.h"

namespace tamberlyn::cli {

// Where the client connects and under which name.
struct ServerChoice {
    std::string client_name;
    std::optional<std::string> server = {};  // unset: JACK's default server
    bool connect = false;                    // connect the ports to the server's physical ports
};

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

struct PlayRequest {
    std::filesystem::path file;
    ServerChoice server{"tamberlyn-play", std::nullopt, true};
};

// Plays the file through output ports out_1, out_2, ... until its end or an
// interrupt.
void play_file(const PlayRequest &request);

}  // namespace tamberlyn::cli

#endif
