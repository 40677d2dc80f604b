// sway's IPC socket: one command sent and its answer read, as swaymsg does.
#include "tray/sway/ipc.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/fd.h"
#include "common/text.h"
#include "common/unix_socket.h"

namespace mossgrove {

namespace {

// Sends one command over a fresh connection to sway's socket and turns the JSON answer into a
// swayOutcome. runSwayCommand drives it: swayMessage frames the command, readExactly and
// parseSwayHeader take in a header and then its payload, and parseSwayCommandAnswer reads the
// result through jsonReader. The reader is a single forward pass over the text, with callbacks
// picking out the wanted members and skipValue checking the rest. The cancelContext is passed to
// each send and read, so one context covers the whole exchange.
constexpr std::string_view magic = "i3-ipc";
// Answers to a subscription carry this bit; we subscribe to nothing, but
// skip any that come.
constexpr uint32_t eventBit = 0x80000000u;
// Nesting deeper than any answer of sway's: a peer cannot make us recurse
// without end.
constexpr int maxDepth = 32;
// Enough of sway's error text for a warning line.
constexpr size_t maxErrorText = 200;

// A strict reader of the JSON that sway answers with.
class jsonReader {
 public:
  // Keeps only a view, so the text must outlive the reader. i_ never passes the end of s_, which
  // the substr calls and the subtraction in hex4 rely on.
  explicit jsonReader(std::string_view s) : s_(s) {}

  // On a mismatch only white space has been consumed, so the caller can go on to try another
  // token.
  bool eat(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Compares a prefix only: "truex" matches "true", and the x left behind then fails the caller's
  // next eat or atEnd.
  bool literal(std::string_view word) {
    space();
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool atEnd() {
    space();
    return i_ == s_.size();
  }

  // A string, its escapes decoded; nullopt for a malformed one.
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      // JSON allows control characters in a string only as escapes, so a raw newline makes it
      // malformed.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      switch (const char e = s_[i_++]) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto r = hex4();
          if (!r) return std::nullopt;
          char32_t rune = *r;
          if (rune >= 0xD800 && rune < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            auto low = hex4();
            if (!low) return std::nullopt;
            // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // If the second escape is no low surrogate, both are consumed and yield a single
            // runeError.
            rune = *low >= 0xDC00 && *low < 0xE000 ? 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00) : runeError;
          } else if (rune >= 0xD800 && rune < 0xE000) {
            // A surrogate without its partner has no UTF-8 form, so it is replaced and the string
            // stays readable.
            rune = runeError;
          }
          appendUtf8(out, rune);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Steps over one value of any kind; false for a malformed one.
  bool skipValue(int depth = 0) {
    if (depth > maxDepth) return false;
    space();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '"': return string().has_value();
      // The depth grows with each nested container, and the check on entry ends the recursion once
      // it exceeds maxDepth.
      case '{': return members(depth, [&](const std::string&) { return skipValue(depth + 1); });
      case '[': return elements(depth, [&] { return skipValue(depth + 1); });
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // An object, each member's value read by value(key).
  template <class F>
  bool members(int depth, F value) {
    // value must consume exactly one value, as a comma or the closing brace is expected right
    // after it. A trailing comma as in {"a":1,} fails, because another key has to follow.
    // Duplicate keys are each passed to value, in order.
    if (depth > maxDepth || !eat('{')) return false;
    if (eat('}')) return true;
    do {
      auto key = string();
      if (!key || !eat(':') || !value(*key)) return false;
    } while (eat(','));
    return eat('}');
  }

  // An array, each element read by element().
  template <class F>
  bool elements(int depth, F element) {
    if (depth > maxDepth || !eat('[')) return false;
    if (eat(']')) return true;
    do {
      if (!element()) return false;
    } while (eat(','));
    return eat(']');
  }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  std::optional<char32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      // Each digit shifts the earlier ones up by four bits: "00e9" ends as 14 * 16 + 9 = 0xE9.
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }
  // JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    auto digits = [&] {
      const size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // A leading zero stands alone: of "01" only the 0 is taken, and the 1 left over fails the
    // caller's next check.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    // The comma operator steps over the point first, then demands a digit, so "1." is refused.
    if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The text as one line of printable UTF-8: what cannot be shown is a space.
std::string printableLine(std::string_view s) {
  const std::string valid = toBusText(s);
  std::string out;
  for (size_t i = 0; i < valid.size();) {
    const auto [rune, n] = decodeRune(valid, i);
    if (isPrint(rune)) {
      // Copies all n bytes of the character, so a multi-byte one is never split.
      out.append(valid, i, n);
    } else {
      out += ' ';
    }
    i += n;
  }
  return oneLine(out);
}

// Reads in the machine's own byte order, matching how swayMessage writes. The copy is needed
// because the header's fields start at offsets 6 and 10, where a direct uint32_t access could be
// misaligned.
uint32_t host32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads exactly out.size() bytes, waiting within ctx.
result<> readExactly(int fd, std::span<uint8_t> out, cancelContext& ctx) {
  // A stream may deliver the bytes in pieces, so it asks for the rest until out is full. An empty
  // span returns at once, which covers a message without payload.
  for (size_t got = 0; got < out.size();) {
    auto n = readWithin(fd, out.subspan(got), ctx);
    // Cancellation and timeout are passed on without the added text, apart from real read
    // failures.
    if (!n && (n.error().errnum() == ECANCELED || n.error().errnum() == ETIMEDOUT)) return fail(n.error());
    if (!n) return fail(wrap("reading sway's answer", n.error()));
    if (*n == 0) return failf("sway closed the connection before it answered");
    got += *n;
  }
  return {};
}

}  // namespace

// The layout is magic, payload length, type, payload, with the length counting the payload alone.
// The command "exit" gives 6 + 4 + 4 + 4 = 18 bytes.
std::string swayMessage(uint32_t type, std::string_view payload) {
  std::string out(magic);
  const auto length = static_cast<uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(reinterpret_cast<const char*>(&type), sizeof type);
  out.append(payload);
  return out;
}

result<swayHeader> parseSwayHeader(std::span<const uint8_t, swayHeaderSize> head) {
  if (std::memcmp(head.data(), magic.data(), magic.size()) != 0) return failf("the socket's answer is not sway's");
  swayHeader h{host32(head.data() + 6), host32(head.data() + 10)};
  // Checked here because the caller sizes its buffer from this length before reading any of the
  // payload.
  if (h.length > swayMaxPayload) return failf("sway's answer is too long (%u bytes)", h.length);
  return h;
}

result<swayOutcome> parseSwayCommandAnswer(std::string_view json) {
  jsonReader r(json);
  swayOutcome out;
  std::optional<bool> success;
  bool first = true;
  const bool ok = r.elements(0, [&] {
    // The first element alone decides the outcome; later ones are stepped over but must still be
    // well formed.
    if (!first) return r.skipValue(1);
    first = false;
    return r.members(1, [&](const std::string& key) {
      if (key == "success") {
        if (r.literal("true")) {
          success = true;
        } else if (r.literal("false")) {
          success = false;
        } else {
          return false;
        }
        return true;
      }
      if (key == "error") {
        auto text = r.string();
        if (!text) return false;
        // The cut counts bytes and comes before the cleaning, so printableLine handles at most
        // maxErrorText bytes however long the text is.
        out.error = printableLine(std::string_view(*text).substr(0, maxErrorText));
        return true;
      }
      return r.skipValue(2);
    });
  });
  if (!ok || !r.atEnd()) return failf("sway's answer is not the JSON of a command's outcome");
  // The optional tells a missing member from a false one: [] and [{}] are valid JSON but end here.
  if (!success) return failf("sway's answer says nothing of the command's outcome");
  out.success = *success;
  return out;
}

result<swayOutcome> runSwayCommand(std::string_view path, std::string_view command, cancelContext& ctx) {
  auto addr = unixSocketAddress(path, false);
  if (!addr) return fail(wrap("sway's socket " + quote(path), addr.error()));
  uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(wrap("connecting to sway", errnoError(errno)));
  // A Unix socket connects at once or not at all.
  if (::connect(fd.get(), addr->get(), addr->len) != 0) {
    return fail(wrap("connecting to sway's socket " + quote(path), errnoError(errno)));
  }
  if (auto w = sendWithin(fd.get(), swayMessage(swayRunCommand, command), ctx); !w) {
    if (w.error().errnum() == ECANCELED || w.error().errnum() == ETIMEDOUT) return fail(w.error());
    return fail(wrap("writing to sway", w.error()));
  }
  std::vector<uint8_t> payload;
  for (;;) {
    uint8_t head[swayHeaderSize];
    if (auto r = readExactly(fd.get(), head, ctx); !r) return fail(r.error());
    auto h = parseSwayHeader(head);
    if (!h) return fail(h.error());
    payload.resize(h->length);
    if (auto r = readExactly(fd.get(), payload, ctx); !r) return fail(r.error());
    // Skipped only after its payload has been read, so that the next read starts on a header.
    if (h->type & eventBit) continue;
    if (h->type != swayRunCommand) return failf("sway answered with a message of type %u", h->type);
    return parseSwayCommandAnswer(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  }
}

// An empty variable counts as unset. The value is copied, since a later change to the environment
// may invalidate the pointer.
std::optional<std::string> swaySocketPath() {
  const char* p = std::getenv("SWAYSOCK");
  if (!p || !*p) return std::nullopt;
  return std::string(p);
}

}  // namespace mossgrove
