// A JACK client: opens a connection to a named (or the default) server, never
// starting one, registers audio and MIDI ports, and forwards the server's
// calls to a ClientHandler. The handler's process() runs on JACK's real-time
// thread; the others run on JACK's notification thread.
#ifndef TAMBERLYN_HOST_JACK_CLIENT_H
#define TAMBERLYN_HOST_JACK_CLIENT_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace tamberlyn::jack {

// The server is missing, refuses the client or a port, or a connection fails.
class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ClientHandler {
public:
    virtual ~ClientHandler() = default;
    // One period of `frames` frames; must not allocate, lock, wait or make system calls.
    virtual void process(jack_nframes_t frames) noexcept = 0;
    // The period or the rate is about to change; process() may already run at the new one.
    virtual void period_changed(jack_nframes_t frames) noexcept = 0;
    virtual void rate_changed(jack_nframes_t rate) noexcept = 0;
    virtual void xrun() noexcept = 0;
    // The server went away or dropped the client; process() is not called again.
    virtual void shut_down(const char *reason) noexcept = 0;
};

enum class PortKind { audio_input, audio_output, midi_input, midi_output };

class Client {
public:
    // `server` empty: JACK's default server. The name must be free on the server.
    Client(const std::string &name, const std::optional<std::string> &server);
    ~Client();  // deactivates and closes
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    std::string name() const;
    jack_nframes_t sampling_rate() const;
    jack_nframes_t period() const;

    // A port named CLIENT:short_name.
    jack_port_t *add_port(const std::string &short_name, PortKind kind);

    // Starts calling `handler`, which must outlive the activation.
    void activate(ClientHandler &handler);
    void deactivate();

    // Connects port `from` (an output) to port `to` (an input), full names.
    void connect(const std::string &from, const std::string &to);

    // The server's physical ports that a port of this kind connects with, in
    // the server's order: capture ports for inputs, playback ports for outputs.
    std::vector<std::string> physical_ports(PortKind kind) const;

    // The server's DSP load in percent, over its last periods.
    float dsp_load() const;

private:
    jack_client_t *client_ = nullptr;
    bool active_ = false;
};

}  // namespace tamberlyn::jack

#endif
