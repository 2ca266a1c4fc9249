// Joining a JACK server for `live` and `play`: the client under its name,
// its ports connected to the server's physical ones if asked, and
// deactivated however a run ends. Errors of the server become Failure.
#ifndef TAMBERLYN_HOST_CLI_LIVE_SERVER_CONNECTION_H
#define TAMBERLYN_HOST_CLI_LIVE_SERVER_CONNECTION_H

#include <optional>
#include <string>
#include <vector>

#include "host/jack/client.h"

namespace tamberlyn::cli {

// Where the client connects and under which name.
struct ServerChoice {
    std::string client_name;
    std::optional<std::string> server = {};  // unset: JACK's default server
    bool connect = false;                    // connect the ports to the server's physical ports
};

// Throws Failure for a server that cannot be reached or refuses the name.
jack::Client open_client(const ServerChoice &choice);

// With choice.connect, connects `ports` to the server's physical ports of
// their kind in order (a single output to every playback port); throws
// Failure for a connection refused.
void connect_physical(jack::Client &client, const ServerChoice &choice,
                      const std::vector<jack_port_t *> &ports, jack::PortKind kind);

// Deactivates the client when it goes out of scope.
struct Deactivation {
    jack::Client &client;
    ~Deactivation() { client.deactivate(); }
};

}  // namespace tamberlyn::cli

#endif
