// Error values: construction, wrapping, errno conversion and the error line.
#include "common/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/fd.h"
#include "common/text.h"

namespace mossgrove {

// Builds error values and chains them by cause. Wrapping joins the texts at once, while kind and
// errno stay on the inner links and are found by walking the chain. In the end exitFor turns a
// result into an exit code, printing the error line on failure.
Error::Error(std::string msg, errorKind kind, int errnum)
    : msg_(std::move(msg)), kind_(kind), errnum_(errnum) {}

int Error::errnum() const {
  for (const Error* e = this; e; e = e->cause()) {
    // The outermost non-zero value wins; wrap leaves its own at 0, so the walk goes on to the
    // cause.
    if (e->errnum_) return e->errnum_;
  }
  return 0;
}

bool Error::isUnsupported() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->kind_ == errorKind::unsupported) return true;
  }
  return false;
}

Error wrap(std::string_view phrase, Error cause) {
  // Reads the cause's text before the next line moves the cause away.
  Error e(std::string(phrase) + ": " + cause.message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string vstrf(const char* fmt, va_list ap) {
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy and ap stays fresh for the second pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The + 1 makes room for the terminating null; without it the last character would be cut.
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  return s;
}

Error unsupported(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  return Error(std::move(s), errorKind::unsupported);
}

std::unexpected<Error> failf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  return std::unexpected(Error(std::move(s)));
}

std::string errnoText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string s = strerror_r(errnum, buf, sizeof buf);
  // The C library capitalises its texts; ours are lower-case, but keep
  // acronyms such as "RPC" as they are.
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error errnoError(int errnum) { return Error(errnoText(errnum), errorKind::failed, errnum); }

void printError(int fd, std::string_view kind, const Error& err) {
  std::string line = "error ";
  line += kind;
  line += ' ';
  line += oneLine(err.message());
  line += '\n';
  (void)writeAll(fd, line);
}

int exitFor(const Error& e) {
  // Looks at the whole chain: wrap("start", unsupported("no host")) prints "error unsupported
  // start: no host" and gives 3.
  const bool unsup = e.isUnsupported();
  printError(STDOUT_FILENO, unsup ? "unsupported" : "failed", e);
  return unsup ? 3 : 1;
}

int exitFor(const result<>& r) { return r ? 0 : exitFor(r.error()); }

int exitFor(const result<int>& r) { return r ? *r : exitFor(r.error()); }

}  // namespace mossgrove
