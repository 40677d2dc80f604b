// Error values shared by both programs: a message, a kind, and the wrapped cause.
#pragma once

#include <cstdarg>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace mossgrove {

enum class errorKind {
  failed,
  // The desktop lacks a facility the program needs; exit code 3 wherever it
  // stands in a chain of wrapped errors.
  unsupported,
};

class Error {
 public:
  Error(std::string msg, errorKind kind = errorKind::failed, int errnum = 0);

  // The full message, causes included ("create dock window: bad window").
  const std::string& message() const { return msg_; }
  errorKind kind() const { return kind_; }
  // The errno value this error (or its innermost cause) came from, 0 if none.
  int errnum() const;
  const Error* cause() const { return cause_.get(); }
  // True when this error or any of its causes is an unsupported one.
  bool isUnsupported() const;

  friend Error wrap(std::string_view phrase, Error cause);

 private:
  std::string msg_;
  errorKind kind_;
  int errnum_;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that took its place; dropped unlooked-at, it is a
// warning (an error under MOSSGROVE_WERROR), as the failure it may hold.
template <class T = void>
class [[nodiscard]] result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

// printf into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* fmt, va_list ap);

// Adds a lower-case phrase of what was being done: "phrase: cause".
Error wrap(std::string_view phrase, Error cause);

// An unsupportedError: the desktop lacks a needed facility.
Error unsupported(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The lower-case system description of an errno value ("no such process").
std::string errnoText(int errnum);
Error errnoError(int errnum);

// Shorthand for returning an error from a function giving result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
std::unexpected<Error> failf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "error <kind> <message on one line>\n" to fd in one write; write
// failures are ignored.
void printError(int fd, std::string_view kind, const Error& err);

// Writes the error line for r (if it failed) to standard output and gives
// the exit code: 0, 3 for an unsupported error (anywhere in the chain), else 1.
int exitFor(const result<>& r);
// The same for a run that gives its own exit code when it succeeds, and for
// a failure at hand.
int exitFor(const result<int>& r);
int exitFor(const Error& e);

}  // namespace mossgrove
