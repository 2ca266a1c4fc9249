// The two kinds of failure the command-line host reports, each one line on
// standard error: a usage error (exit code 2) when the command line or a
// patch asks for something wrong, a failure (exit code 1) when reading,
// loading, running or writing goes wrong.
#ifndef TAMBERLYN_HOST_CLI_ERRORS_H
#define TAMBERLYN_HOST_CLI_ERRORS_H

#include <stdexcept>

namespace tamberlyn::cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int exit_usage = 2;
inline constexpr int exit_failure = 1;

}  // namespace tamberlyn::cli

#endif
