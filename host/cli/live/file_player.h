// `tamberlyn play`: a sound file played through a JACK server's ports.
#ifndef TAMBERLYN_HOST_CLI_LIVE_FILE_PLAYER_H
#define TAMBERLYN_HOST_CLI_LIVE_FILE_PLAYER_H

#include <filesystem>
#include <optional>

#include "host/cli/live/server_connection.h"

namespace tamberlyn::cli {

struct PlayRequest {
    std::filesystem::path file;
    ServerChoice server{"tamberlyn-play", std::nullopt, true};
};

// Plays the file through output ports out_1, out_2, ... until its end or an
// interrupt (see stop_on_interrupt). Throws UsageError for a file at another
// rate than the server's, Failure for a server that cannot be reached or goes
// away, or a file that cannot be read.
void play_file(const PlayRequest &request);

}  // namespace tamberlyn::cli

#endif
