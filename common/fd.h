// Owning file descriptors and whole writes.
#pragma once

#include <unistd.h>

#include <string_view>
#include <utility>

namespace mossgrove {

// Closes its descriptor when it goes away; -1 holds none.
class uniqueFd {
 public:
  uniqueFd() = default;
  explicit uniqueFd(int fd) : fd_(fd) {}
  uniqueFd(uniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  uniqueFd& operator=(uniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~uniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of s, retrying on EINTR and short writes. Returns false on any
// other failure (a closed pipe among them), which callers usually ignore.
bool writeAll(int fd, std::string_view s);

}  // namespace mossgrove
