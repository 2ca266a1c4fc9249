// Console sinks: where the lines that objects post (and the host's own
// diagnostics) go.
#ifndef TAMBERLYN_HOST_RUNTIME_CONSOLE_H
#define TAMBERLYN_HOST_RUNTIME_CONSOLE_H

#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

enum class LineKind { post, error };

struct ConsoleLine {
    LineKind kind;
    std::string text;  // without a trailing newline
    bool operator==(const ConsoleLine &) const = default;
};

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual void write(LineKind kind, std::string_view text) = 0;
    // A line that instance `instance` posted from one of its routines; by
    // default written as any other line.
    virtual void write_from(int instance, LineKind kind, std::string_view text) {
        static_cast<void>(instance);
        write(kind, text);
    }
};

// Input as error lines echo it: control characters (below 0x20, and 0x7f)
// become escapes (\n, \t, \x1b, ...), and a text longer than `limit`
// bytes is cut there (at a UTF-8 character boundary) and ends in
// "... (N bytes)", so that neither the terminal nor a line's length is at the
// mercy of what was typed.
inline constexpr std::size_t echo_limit = 80;
std::string echo(std::string_view input, std::size_t limit = echo_limit);

// Writes each line to standard error as it comes; errors are prefixed "error: ".
class StderrConsole final : public ConsoleSink {
public:
    void write(LineKind kind, std::string_view text) override;
};

// Keeps every line, for tests.
class CapturedConsole final : public ConsoleSink {
public:
    void write(LineKind kind, std::string_view text) override;
    const std::vector<ConsoleLine> &lines() const { return lines_; }
    std::vector<std::string> texts() const;      // the texts of all lines in order
    bool contains(std::string_view text) const;  // some line equals text exactly
    void clear() { lines_.clear(); }

private:
    std::vector<ConsoleLine> lines_;
};

}  // namespace tamberlyn

#endif
