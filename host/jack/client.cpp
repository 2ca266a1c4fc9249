#include "host/jack/client.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace tamberlyn::jack {

namespace {

// Several bits can be set at once, so the order of the tests decides: JackFailure |
// JackServerFailed reads as a connection problem, while JackFailure alone falls through to the
// last line.
std::string status_text(jack_status_t status) {
    if (status & JackServerFailed) return "cannot connect to the server (is it running?)";
    if (status & JackNameNotUnique) return "a client of that name is already connected";
    if (status & JackVersionError) return "the server speaks another protocol version";
    if (status & JackShmFailure) return "cannot reach the server's shared memory";
    if (status & JackInitFailure) return "cannot initialise the client";
    return "the server refused the client";
}

// JACK runs the process thread with asynchronous cancellation and cancels it
// when the client deactivates or closes; a cancellation landing inside a
// period would cut the chain off mid-way and unwind through code that cannot
// be unwound. It is deferred while the handler runs and acted on once it has
// returned. Switching the type is a flag in the thread's own memory, no system call.
extern "C" int on_process(jack_nframes_t frames, void *handler) {
    int type = PTHREAD_CANCEL_ASYNCHRONOUS;
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
    static_cast<ClientHandler *>(handler)->process(frames);
    pthread_setcanceltype(type, nullptr);
    return 0;
}

extern "C" int on_period(jack_nframes_t frames, void *handler) {
    static_cast<ClientHandler *>(handler)->period_changed(frames);
    return 0;
}

extern "C" int on_rate(jack_nframes_t rate, void *handler) {
    static_cast<ClientHandler *>(handler)->rate_changed(rate);
    return 0;
}

extern "C" int on_xrun(void *handler) {
    static_cast<ClientHandler *>(handler)->xrun();
    return 0;
}

extern "C" void on_shutdown(jack_status_t, const char *reason, void *handler) {
    static_cast<ClientHandler *>(handler)->shut_down(reason);
}

// JACK prints its own messages to standard error by default; the client
// reports its failures itself, in one line each.
extern "C" void quiet(const char *) {}

// Whether a client named `name` is connected to the server.
bool name_taken(const std::string &name, const std::optional<std::string> &server) {
    jack_status_t status{};
    // The probe does not ask for an exact name: if its own is in use JACK may alter it, and the
    // lookup below still works.
    auto options =
        static_cast<jack_options_t>(JackNoStartServer | (server ? JackServerName : JackNullOption));
    jack_client_t *probe = server ? jack_client_open("tamberlyn-probe", options, &status, server->c_str())
                                  : jack_client_open("tamberlyn-probe", options, &status);
    if (probe == nullptr) return false;
    // Null when no client has that name, otherwise a string allocated by JACK that has to go back
    // through jack_free.
    char *uuid = jack_get_uuid_for_client_name(probe, name.c_str());
    const bool taken = uuid != nullptr;
    jack_free(uuid);
    jack_client_close(probe);
    return taken;
}

}  // namespace

Client::Client(const std::string &name, const std::optional<std::string> &server) {
    // Set before opening, so that messages from the attempt itself are silenced too. Both
    // functions apply to the whole process, not to one client.
    jack_set_info_function(quiet);
    jack_set_error_function(quiet);
    jack_status_t status{};
    // Without JackUseExactName JACK would quietly alter a taken name, and with it the full names
    // of the ports. JackServerName makes jack_client_open read one more argument, so the flag and
    // the argument must depend on the same condition.
    auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName |
                                               (server ? JackServerName : JackNullOption));
    client_ = server ? jack_client_open(name.c_str(), options, &status, server->c_str())
                     : jack_client_open(name.c_str(), options, &status);
    if (client_ == nullptr) {
        const std::string which = server ? "JACK server '" + *server + "'" : "the default JACK server";
        // The server answers a name in use with a general error.
        const std::string reason = (status & JackServerError) && name_taken(name, server)
                                       ? status_text(JackNameNotUnique)
                                       : status_text(status);
        // The destructor does not run after a throw from here, which suits a client that was never
        // opened.
        throw ClientError("cannot open JACK client '" + name + "' on " + which + ": " + reason);
    }
}

Client::~Client() {
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
}

std::string Client::name() const { return jack_get_client_name(client_); }
jack_nframes_t Client::sampling_rate() const { return jack_get_sample_rate(client_); }
jack_nframes_t Client::period() const { return jack_get_buffer_size(client_); }
float Client::dsp_load() const { return jack_cpu_load(client_); }

jack_port_t *Client::add_port(const std::string &short_name, PortKind kind) {
    const bool audio = kind == PortKind::audio_input || kind == PortKind::audio_output;
    const bool input = kind == PortKind::audio_input || kind == PortKind::midi_input;
    // The last argument, a buffer size, is ignored by JACK for its built-in audio and MIDI types.
    jack_port_t *port = jack_port_register(client_, short_name.c_str(),
                                           audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE,
                                           input ? JackPortIsInput : JackPortIsOutput, 0);
    if (port == nullptr) throw ClientError("cannot register JACK port '" + name() + ":" + short_name + "'");
    return port;
}

void Client::activate(ClientHandler &handler) {
    // Callbacks must be in place before jack_activate, because JACK does not accept them on an
    // active client.
    if (jack_set_process_callback(client_, on_process, &handler) != 0 ||
        jack_set_buffer_size_callback(client_, on_period, &handler) != 0 ||
        jack_set_sample_rate_callback(client_, on_rate, &handler) != 0 ||
        jack_set_xrun_callback(client_, on_xrun, &handler) != 0)
        throw ClientError("cannot set the JACK client's callbacks");
    jack_on_info_shutdown(client_, on_shutdown, &handler);
    if (jack_activate(client_) != 0) throw ClientError("cannot activate the JACK client");
    active_ = true;
}

void Client::deactivate() {
    if (active_) jack_deactivate(client_);
    active_ = false;
}

void Client::connect(const std::string &from, const std::string &to) {
    // EEXIST means the two ports are already connected, which is the wanted state and so counts as
    // success.
    const int failed = jack_connect(client_, from.c_str(), to.c_str());
    if (failed != 0 && failed != EEXIST)
        throw ClientError("cannot connect JACK port '" + from + "' to '" + to + "'");
}

std::vector<std::string> Client::physical_ports(PortKind kind) const {
    const bool audio = kind == PortKind::audio_input || kind == PortKind::audio_output;
    const bool input = kind == PortKind::audio_input || kind == PortKind::midi_input;
    // Our inputs take data from the server's physical outputs (capture), and the other way round.
    const char **ports =
        jack_get_ports(client_, nullptr, audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE,
                       JackPortIsPhysical | (input ? JackPortIsOutput : JackPortIsInput));
    std::vector<std::string> names;
    // JACK returns a null-terminated array, or null when no port matches; the latter gives an
    // empty list. The names are copied because the array is freed next.
    for (const char **port = ports; port != nullptr && *port != nullptr; ++port) names.emplace_back(*port);
    jack_free(ports);
    return names;
}

}  // namespace tamberlyn::jack
