// Bus addresses and the client's side of EXTERNAL authentication.
#include "tray/bus/auth.h"

#include "common/text.h"

namespace mossgrove {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes of D-Bus addresses.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Error refused(std::string_view line) { return unsupported("the bus refuses this program's authentication (it answered %s)", quote(line).c_str()); }

}  // namespace

result<std::vector<unixAddress>> parseBusAddress(std::string_view address) {
  std::vector<unixAddress> out;
  std::vector<std::string> others;
  while (!address.empty()) {
    const size_t end = address.find(';');
    std::string_view entry = address.substr(0, end);
    address = end == address.npos ? std::string_view() : address.substr(end + 1);
    if (entry.empty()) continue;
    const std::string_view transport = entry.substr(0, entry.find(':'));
    bool usable = false;
    if (transport == "unix" && entry.size() > 5) {
      std::string_view keys = entry.substr(5);
      while (!keys.empty() && !usable) {
        const size_t comma = keys.find(',');
        const std::string_view kv = keys.substr(0, comma);
        keys = comma == keys.npos ? std::string_view() : keys.substr(comma + 1);
        const bool abstract = kv.starts_with("abstract=");
        if (!kv.starts_with("path=") && !abstract) continue;
        auto a = unixSocketAddress(unescape(kv.substr(kv.find('=') + 1)), abstract);
        if (!a) return failf("a bad socket path in the address");
        out.push_back(*a);
        usable = true;
      }
    }
    // unix:tmpdir=, dir= and runtime= are for a bus to listen on: named
    // with their key, other transports by their name.
    if (!usable) {
      const std::string_view key = transport == "unix" ? entry.substr(5, entry.find('=') - 4) : "";
      others.push_back(std::string(transport) + ":" + std::string(key));
    }
  }
  if (out.empty()) {
    std::string names;
    for (const auto& o : others) names += (names.empty() ? "" : ", ") + o;
    return fail(unsupported("the session bus's address offers no transport this program speaks (%s; it speaks "
                            "unix:path= and unix:abstract=)", names.empty() ? "none" : names.c_str()));
  }
  return out;
}

std::string busAuth::start() const {
  std::string line(1, '\0');
  line += "AUTH EXTERNAL ";
  for (char c : std::to_string(uid_)) line += strf("%02x", c);
  return line + "\r\n";
}

result<std::string> busAuth::feed(std::string_view bytes) {
  buf_.append(bytes);
  std::string out;
  size_t eol;
  while (!done_ && (eol = buf_.find("\r\n")) != buf_.npos) {
    auto a = answer(std::string_view(buf_).substr(0, eol));
    if (!a) return fail(a.error());
    out += *a;
    buf_.erase(0, eol + 2);
  }
  if (!done_ && buf_.size() > maxLine) return fail(refused(buf_.substr(0, 64) + "..."));
  return out;
}

result<std::string> busAuth::answer(std::string_view line) {
  if (line.starts_with("OK ") && line.size() > 3) {
    done_ = true;
    return std::string("BEGIN\r\n");
  }
  // Asked for more (a bus that wants the identity from the socket alone):
  // there is nothing more to tell.
  if (line == "DATA" || line.starts_with("DATA ")) return std::string("DATA\r\n");
  // A bus in another user namespace may not know our user ID as ours: then
  // the socket's credentials alone, once.
  if (line.starts_with("REJECTED") && !withoutIdentity_) {
    withoutIdentity_ = true;
    return std::string("AUTH EXTERNAL\r\n");
  }
  return fail(refused(line));
}

}  // namespace mossgrove
