// The exit code stated as the program's last line, for a caller that asks.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace mossgrove {

// The flag that asks for it; the client library passes it first, and only
// there is it taken (a title or a relaunch argument may say anything).
inline constexpr const char* exitLineFlag = "--exit-line";

// Runs body with args, less a leading exitLineFlag; when that flag was
// given, writes "exited CODE" to standard output before returning CODE, and
// "exited -N" before a signal N ends the program. A caller whose child was
// reaped by someone else learns how it ended from that line; a program
// that ends without it was killed by SIGKILL, the one signal it cannot state.
int runStatingExit(const std::vector<std::string>& args, int (*body)(std::span<const std::string>));

}  // namespace mossgrove
