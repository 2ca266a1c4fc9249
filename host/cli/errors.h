// The two kinds of failure the command-line host reports, each one line on
// standard error: a usage error (exit code 2) when the command line or a
// patch asks for something wrong, a failure (exit code 1) when reading,
// loading, running or writing goes wrong.
#ifndef TAMBERLYN_HOST_CLI_ERRORS_H
#define TAMBERLYN_HOST_CLI_ERRORS_H

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/runtime/console.h"

namespace tamberlyn::cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file as error and report lines name it: between single quotes, as given.
inline std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

// A word of input as error lines name it: between single quotes, echoed
// (control characters escaped, a long word cut) for the terminal's sake.
inline std::string quoted_input(std::string_view word) { return "'" + echo(word) + "'"; }

inline constexpr int exit_usage = 2;
inline constexpr int exit_failure = 1;

}  // namespace tamberlyn::cli

#endif
