/*
 * Opens a JACK client and wires its ports to the physical ones, turning the library's ClientError
 * into the command line's Failure.
 */
#include "host/cli/live/server_connection.h"

#include <algorithm>

#include "host/cli/errors.h"

namespace tamberlyn::cli {

jack::Client open_client(const ServerChoice &choice) {
    try {
        return jack::Client(choice.client_name, choice.server);
    } catch (const jack::ClientError &failed) {
        throw Failure(failed.what());
    }
}

void connect_physical(jack::Client &client, const ServerChoice &choice,
                      const std::vector<jack_port_t *> &ports, jack::PortKind kind) {
    if (!choice.connect) return;
    try {
        const std::vector<std::string> physical = client.physical_ports(kind);
        if (physical.empty() || ports.empty()) return;
        const bool input = kind == jack::PortKind::audio_input || kind == jack::PortKind::midi_input;
        const bool spread = !input && ports.size() == 1;
        // A lone output goes to every physical port; otherwise port i meets physical port i. With
        // three ports and two physical ones, the third has the empty range from 2 to 2 and stays
        // unconnected.
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const std::string mine = jack_port_name(ports[i]);
            for (std::size_t p = spread ? 0 : i;
                 p < (spread ? physical.size() : std::min(i + 1, physical.size())); ++p) {
                // The source comes first: a physical capture port feeds our input, and our output
                // feeds a physical playback port.
                if (input)
                    client.connect(physical[p], mine);
                else
                    client.connect(mine, physical[p]);
            }
        }
    } catch (const jack::ClientError &failed) {
        throw Failure(failed.what());
    }
}

}  // namespace tamberlyn::cli
