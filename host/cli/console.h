// The command-line host's console: object lines go to standard error as they
// are posted, and long runs show a progress bar there when it is a terminal.
//
// A line an instance posts is shown with the instance it came from:
// "CLASS (NAME): " for a named one (a patch's objects), "CLASS: " otherwise,
// then "error: " for errors, then the object's text. A text that begins by
// naming its class ("quellory~: N set to ...") has that name taken into the
// prefix rather than said twice.
#ifndef TAMBERLYN_HOST_CLI_CONSOLE_H
#define TAMBERLYN_HOST_CLI_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/runtime/console.h"

namespace tamberlyn::cli {

class HostConsole final : public ConsoleSink {
public:
    // Where the lines go instead of standard error (each without its newline).
    using LineWriter = std::function<void(std::string_view line)>;

    // The bar is shown only when standard error is a terminal.
    HostConsole();
    // Lines go to `writer`; no bar is shown.
    explicit HostConsole(LineWriter writer);

    // Writes the line ("error: " before errors), above the bar if one is shown.
    void write(LineKind kind, std::string_view text) override;
    void write_from(int instance, LineKind kind, std::string_view text) override;

    // How the lines of `instance` are introduced: its class and, if not
    // empty, its name. Lines of instances never named are written plainly,
    // but for those of an instance being created after introduce_next().
    void name_instance(int instance, std::string class_name, std::string name = {});
    // The next instance not yet named (one being created) speaks as this.
    void introduce_next(std::string class_name, std::string name = {});

    // A run of `total_frames` frames at `sampling_rate` begins. The bar
    // appears once the run has taken longer than a couple of seconds.
    void begin_progress(std::int64_t total_frames, double sampling_rate);
    void progress(std::int64_t frames_done);
    // Removes the bar.
    void end_progress();

    // Error lines written so far (by objects and the runtime).
    int error_lines() const { return error_lines_; }

private:
    void draw();
    void erase();
    void emit(const std::string &prefix, LineKind kind, std::string_view text);

    struct Speaker {
        std::string class_name;
        std::string name;
    };
    std::map<int, Speaker> speakers_;
    std::optional<Speaker> next_;

    LineWriter writer_;  // null: standard error
    bool terminal_;
    int error_lines_ = 0;
    bool running_ = false;
    bool shown_ = false;
    std::int64_t total_frames_ = 0;
    std::int64_t frames_done_ = 0;
    double sampling_rate_ = 1;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
};

}  // namespace tamberlyn::cli

#endif
