// Joining the session bus through filtering proxies that misread sd-bus's
// authentication (xdg-dbus-proxy before 0.1.5): we authenticate with our
// identity, one line at a time as those proxies expect, and hand the
// authenticated stream to sd-bus.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/un.h>

#include "common/error.h"
#include "tray/bus.h"

namespace mossgrove {

// The first unix:path= or unix:abstract= entry of a D-Bus address.
struct unixAddress {
  sockaddr_un sa{};
  socklen_t len = 0;
};
result<unixAddress> parseUnixAddress(std::string_view address);

// What the bus side of sd-bus's authentication answers to one of its lines
// ("" for none); begun is set at BEGIN.
std::string answerAuthLine(std::string_view line, const std::string& guid, bool& begun);

// Connects to address and authenticates with "AUTH EXTERNAL <uid>"; then
// sd-bus authenticates against us on a socket pair, and once it has, its
// descriptor is replaced by the bus connection. A bus that still refuses is
// an unsupported error; one that says nothing by the deadline, a failure.
// Every wait ends at once when cancelFd (a signalfd, or -1) is readable:
// canceledError(). The result is a started bus, Hello on its way.
result<busPtr> connectAuthenticated(std::string_view address, std::chrono::steady_clock::time_point deadline,
                                    int cancelFd = -1);

// What a wait ended by its cancel descriptor fails with (errnum ECANCELED).
Error canceledError();

}  // namespace mossgrove
