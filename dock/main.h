// The dock program's entry: command line, exit codes and output lines.
#pragma once

#include <span>
#include <string>

#include "common/error.h"
#include "dock/dock_linux.h"

namespace mossgrove::dock {

// Problems and the usage listing go to errOut; the error is returned.
result<config> parseArgs(std::span<const std::string> args, std::string& errOut);
result<rect> parseRect(std::string_view s);

// The whole program; gives the exit code.
int run(std::span<const std::string> args);

}  // namespace mossgrove::dock
