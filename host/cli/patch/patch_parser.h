// The patch file format: plain text, one statement a line, words separated by
// blanks; a word starting with '#' begins a comment that runs to the end of
// the line.
//
//   object NAME CLASS [ARG...]    an instance; ARGs read as numbers or symbols
//   connect NAME[:OUTLET] NAME[:INLET]   a signal connection (ports default to 0)
//   at TIME NAME MESSAGE...       a message at TIME seconds ("1:500", "bang", "to 5000 10000")
//   duration SECONDS              length of the run
//   samplerate HZ                 sampling rate (a positive whole number)
//   vectorsize SAMPLES            signal vector size (is_valid_vector_size)
//
// The first comment line is the patch's title. The parser checks the syntax
// and the names; classes, ports and messages are checked when the patch runs.
#ifndef TAMBERLYN_HOST_CLI_PATCH_PATCH_PARSER_H
#define TAMBERLYN_HOST_CLI_PATCH_PATCH_PARSER_H

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/message.h"

namespace tamberlyn::cli {

struct PatchObject {
    int line;
    std::string name;
    std::string class_name;
    std::vector<Value> arguments;
};

struct PatchPort {
    std::string object;
    int index;  // outlet or inlet, from 0
};

struct PatchConnection {
    int line;
    PatchPort from;  // an outlet
    PatchPort to;    // an inlet
};

struct PatchMessage {
    int line;
    double time;  // seconds, 0 or more
    std::string object;
    Message message;
};

struct Patch {
    std::string title;               // text of the first comment line, trimmed; may be empty
    std::optional<double> duration;  // seconds, positive
    std::optional<int> sampling_rate;
    std::optional<int> vector_size;
    std::vector<PatchObject> objects;  // in file order
    std::vector<PatchConnection> connections;
    std::vector<PatchMessage> messages;  // in file order

    const PatchObject *find(std::string_view name) const;
};

// A syntax error: the line (from 1) and what is wrong with it.
class PatchError : public std::runtime_error {
public:
    PatchError(int line, const std::string &reason) : std::runtime_error(reason), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// Parses patch text; throws PatchError at the first error.
Patch parse_patch(std::string_view text);

// A message for an object of a patch, as an `at` line gives it after its time.
struct AddressedMessage {
    std::string object;
    Message message;
};

// Reads line `number` of messages typed to a running patch: "NAME MESSAGE...",
// an `at` line without "at TIME", with the same errors (PatchError); nothing
// for a blank or comment line. The object must be one of the patch's.
std::optional<AddressedMessage> parse_message_line(int number, std::string_view text, const Patch &patch);

}  // namespace tamberlyn::cli

#endif
