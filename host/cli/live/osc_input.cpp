/*
 * Turns OSC messages into typed message lines and passes them to a handler on liblo's thread. The
 * constructor opens the port and registers receive(), but no message is handled until start() runs
 * the thread.
 */
#include "host/cli/live/osc_input.h"

#include "host/cli/errors.h"
#include "host/runtime/message.h"

namespace tamberlyn::cli {

namespace {

// liblo reports a failure to open the port here, with no way to pass context:
// the constructor reports it itself from the null server.
extern "C" void ignore_error(int, const char *, const char *) {}

}  // namespace

OscInput::OscInput(int port, Handler handler) : handler_(std::move(handler)) {
    const std::string number = std::to_string(port);
    server_ = lo_server_thread_new(port == 0 ? nullptr : number.c_str(), ignore_error);
    // A throw here skips the destructor, so that never sees a null server.
    if (server_ == nullptr) throw Failure("cannot listen for OSC messages on UDP port " + number);
    // Null path and types match every message, so receive() sorts out the types itself. liblo
    // keeps `this`, so the object must stay at its address.
    lo_server_thread_add_method(server_, nullptr, nullptr, receive, this);
}

OscInput::~OscInput() {
    // The thread ends before the members that receive() uses are destroyed.
    lo_server_thread_stop(server_);
    lo_server_thread_free(server_);
}

int OscInput::port() const { return lo_server_thread_get_port(server_); }

void OscInput::start() { lo_server_thread_start(server_); }

int OscInput::receive(const char *path, const char *types, lo_arg **argv, int argc, lo_message, void *self) {
    auto &input = *static_cast<OscInput *>(self);
    // Refused messages take a number too.
    const int number = ++input.received_;
    std::string line = path[0] == '/' ? path + 1 : path;
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        switch (types[i]) {
        case LO_INT32: line += format_value(Value(std::int32_t{argv[i]->i})); break;
        case LO_INT64: line += std::to_string(argv[i]->h); break;
        case LO_FLOAT: line += format_value(Value(static_cast<double>(argv[i]->f))); break;
        case LO_DOUBLE: line += format_value(Value(argv[i]->d)); break;
        case LO_STRING: line += &argv[i]->s; break;
        case LO_SYMBOL: line += &argv[i]->S; break;
        case LO_TRUE: line += "1"; break;
        case LO_FALSE: line += "0"; break;
        default:
            // The first unsupported argument discards the words gathered so far; the handler gets
            // an empty line and the reason.
            input.handler_(number, {},
                           std::string("OSC argument ") + std::to_string(i + 1) + " of " + path +
                               " has type '" + types[i] +
                               "': send ints, floats, doubles, strings, symbols or true/false");
            return 0;
        }
    }
    input.handler_(number, line, {});
    return 0;
}

}  // namespace tamberlyn::cli
