// Messages over OSC: a liblo server thread on a UDP port turns each OSC
// message /NAME ARG... into the line "NAME ARG..." of a typed message (ints
// as "500", floats and doubles as "0.5" or "2000.0", strings and symbols as
// they are, true and false as 1 and 0) and hands it, numbered from 1, to a
// handler on that thread. A message with an argument of another type is
// handed over with the reason it is refused instead of a line.
#ifndef TAMBERLYN_HOST_CLI_LIVE_OSC_INPUT_H
#define TAMBERLYN_HOST_CLI_LIVE_OSC_INPUT_H

#include <functional>
#include <string>

#include <lo/lo.h>

namespace tamberlyn::cli {

class OscInput {
public:
    // `reason` is empty for a line, else why the message was refused.
    using Handler = std::function<void(int number, const std::string &line, const std::string &reason)>;

    // Listens on UDP `port` (0: a free one); throws Failure if it cannot.
    OscInput(int port, Handler handler);
    ~OscInput();
    OscInput(const OscInput &) = delete;
    OscInput &operator=(const OscInput &) = delete;

    int port() const;
    void start();

private:
    static int receive(const char *path, const char *types, lo_arg **argv, int argc, lo_message, void *self);

    Handler handler_;
    lo_server_thread server_ = nullptr;
    int received_ = 0;
};

}  // namespace tamberlyn::cli

#endif
