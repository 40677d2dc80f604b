// Diagnostic lines on standard error, or in the sink a test put in place.
#include "common/warn.h"

#include <unistd.h>

#include <cstdarg>

#include "common/error.h"
#include "common/fd.h"

namespace mossgrove {

namespace {

std::string prefix;
warnSink sink;

}  // namespace

void setWarnPrefix(std::string p) { prefix = std::move(p); }

warnSink setWarnSink(warnSink s) { return std::exchange(sink, std::move(s)); }

void warn(std::string_view msg) {
  std::string line = prefix;
  line += msg;
  line += '\n';
  if (sink) {
    sink(line);
  } else {
    (void)writeAll(STDERR_FILENO, line);
  }
}

void warnf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  warn(s);
}

}  // namespace mossgrove
