// Reaching the bus: its address, and the client's side of authentication
// (EXTERNAL), one line at a time, which every bus and filtering proxy takes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/unix_socket.h"

namespace mossgrove {

// The unix:path= and unix:abstract= entries of a D-Bus address, in order,
// to be tried so. An address with none (tcp:, unixexec:, autolaunch:, or
// unix:tmpdir= and the others a bus listens on) is an unsupported error
// that names what it offers.
result<std::vector<unixAddress>> parseBusAddress(std::string_view address);

// Feeds on the bus's answers and says what to send next. A bus that
// refuses us, or answers what no bus would, is an unsupported error.
class busAuth {
 public:
  explicit busAuth(uid_t uid) : uid_(uid) {}
  // What goes out first: a NUL byte and AUTH EXTERNAL with our identity.
  std::string start() const;
  // Takes what the bus sent; gives what to send back ("" for nothing yet).
  // Once done(), whatever followed the OK line is in rest().
  result<std::string> feed(std::string_view bytes);
  bool done() const { return done_; }
  const std::string& rest() const { return buf_; }

  // The longest line a bus may send us.
  static constexpr size_t maxLine = 1024;

 private:
  result<std::string> answer(std::string_view line);
  uid_t uid_;
  std::string buf_;
  bool done_ = false, withoutIdentity_ = false;
};

}  // namespace mossgrove
