// Diagnostics that do not end the run: one line each on standard error,
// behind the program's prefix; tests replace the sink to read them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mossgrove {

// Where the lines go; the default writes them to standard error.
using warnSink = std::function<void(std::string_view line)>;

// Sets the prefix ("mossgrove-tray: ") put before every message.
void setWarnPrefix(std::string prefix);
// Replaces the sink, giving back the one before; an empty one restores the default.
warnSink setWarnSink(warnSink sink);

// Writes prefix, msg and a line feed as one line.
void warn(std::string_view msg);
void warnf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mossgrove
