// `tamberlyn info`: what a class offers.
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_INFO_H
#define TAMBERLYN_HOST_CLI_COMMANDS_INFO_H

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/cli/console.h"

namespace tamberlyn::cli {

struct InfoRequest {
    std::string class_name;
    std::vector<std::string> arguments;  // creation arguments of the instance asked about
    std::vector<std::filesystem::path> extra_search_path;
};

// Writes the class's creation arguments, its inlets and outlets with their
// "assist" texts, and the messages it binds. Throws UsageError or Failure.
void print_info(const InfoRequest &request, const std::shared_ptr<HostConsole> &console, std::ostream &out);

}  // namespace tamberlyn::cli

#endif
