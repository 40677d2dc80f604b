// %q quoting read back by an unquoter written here from the escape rules:
// every input comes back byte for byte, and the quoted text is printable
// UTF-8 without raw control characters.
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz/fuzz_check.h"

using namespace mossgrove;

namespace {

// Reads exactly n hex digits at i and moves i past them, shifting each digit in from the right, so
// "00e9" with n = 4 gives 0xE9. Only lowercase digits are taken, which also holds quote() to
// lowercase. A failure may leave i part way, which is fine because unquote gives up at once.
std::optional<uint32_t> hexValue(std::string_view s, size_t& i, int n) {
  if (i + static_cast<size_t>(n) > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) {
    const char c = s[i++];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  const std::string_view s = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // A bare quote inside the outer pair would end the text early, so it must come escaped.
    if (s[i] == '"') return std::nullopt;
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    // A backslash with nothing after it escapes nothing.
    if (++i == s.size()) return std::nullopt;
    const char e = s[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        auto v = hexValue(s, i, 2);
        if (!v) return std::nullopt;
        // One raw byte, not a code point: \xff must come back as the single byte 0xFF, where
        // appendUtf8 would write two.
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        auto v = hexValue(s, i, e == 'u' ? 4 : 8);
        // Surrogates and values above 0x10FFFF are not characters UTF-8 can encode.
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, static_cast<char32_t>(*v));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const std::string q = quote(s);
  for (size_t i = 0; i < q.size();) {
    const auto [r, n] = decodeRune(q, i);
    // A real U+FFFD in the text takes three bytes, so only n == 1 marks a byte that did not
    // decode.
    FUZZ_REQUIRE(!(r == runeError && n == 1));
    FUZZ_REQUIRE(r >= 0x20 && r != 0x7F);
    i += n;
  }
  const auto back = unquote(q);
  FUZZ_REQUIRE(back && *back == s);
  return 0;
}
