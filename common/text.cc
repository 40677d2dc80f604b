// UTF-8 decoding, quoting and white-space handling.
#include "common/text.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace mossgrove {

namespace {

// Walks text that may hold invalid UTF-8 and checks, converts, quotes, flattens, trims or cuts it.
// Most functions share one loop: decodeRune reads the sequence at i, then i advances by the
// returned size, which is at least 1, so the loop ends on any input. U+FFFD with size 1 means a
// bad byte, whereas a real U+FFFD has size 3, so callers that care test both. No state is kept
// between calls.
struct runeRange {
  char32_t lo, hi;
};

// isPrint searches this by halves, so ranges must ascend and not overlap; both ends are inclusive.
constexpr runeRange printRanges[] = {
#include "common/unicode_tables.inc"
};

const char hexDigits[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first: 0xA0 with 4 digits gives 00a0.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += hexDigits[(v >> (4 * i)) & 0xF];
}

}  // namespace

// Needs i < s.size(), since the first byte is read unchecked. For C3 A9 the result is 3 << 6 |
// 0x29, that is U+00E9 with size 2.
decodedRune decodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t n = s.size() - i;
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // The length test comes first, so a truncated sequence never reads past the end.
  const auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      const auto r = static_cast<char32_t>((c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
      // Refuses overlong forms and surrogates: ED A0 80 computes to U+D800 and falls through to
      // the error.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const auto r = static_cast<char32_t>((c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F));
      // F4 can still reach too far: F4 90 80 80 would be 0x110000.
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  // Only one byte is consumed, so decoding resumes at the very next byte and a valid character
  // there is not lost.
  return {runeError, 1};
}

// Encodes r as given, without checking for surrogates or values past U+10FFFF; U+FFFD becomes EF
// BF BD.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isPrint(char32_t r) {
  // Finds the first range starting after r; only the one before it can contain r, and there is
  // none if r lies below the whole table.
  auto it = std::upper_bound(std::begin(printRanges), std::end(printRanges), r,
                             [](char32_t v, const runeRange& rr) { return v < rr.lo; });
  return it != std::begin(printRanges) && r <= std::prev(it)->hi;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool isBusText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x01 && c < 0x80) {  // the common case first
      ++i;
      continue;
    }
    if (c == 0) return false;
    auto [r, size] = decodeRune(s, i);
    if (r == runeError && size == 1) return false;
    i += size;
  }
  return true;
}

std::string toBusText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, size] = decodeRune(s, i);
    // A bad byte gives one U+FFFD each, so E2 82 before an x gives two and then the x. The output
    // can outgrow the reserved size.
    if ((r == runeError && size == 1) || r == 0) {
      appendUtf8(out, runeError);
    } else {
      out.append(s.substr(i, size));
    }
    i += size;
  }
  return out;
}

std::string toLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, size] = decodeRune(s, i);
    // Latin-1 numbers its characters as Unicode does up to U+00FF, so the rune's value is the
    // byte: C3 A9 becomes E9.
    out += r > 0xFF || (r == runeError && size == 1) ? '?' : static_cast<char>(static_cast<unsigned char>(r));
    i += size;
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, size] = decodeRune(s, i);
    // Must precede the isPrint test: U+FFFD counts as printable, so a bad byte would otherwise be
    // copied raw.
    if (r == runeError && size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(s.substr(i, size));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += size;
  }
  out += '"';
  return out;
}

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < s.size();) {
    auto [r, size] = decodeRune(s, i);
    if (isSpace(r)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs leave nothing.
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(s.substr(i, size));
    }
    i += size;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  // These starting values mean nothing was found: blank or empty input leaves start >= end and
  // gives an empty view. Otherwise the result points into s and lives no longer than its storage.
  size_t start = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    auto [r, size] = decodeRune(s, i);
    if (!isSpace(r)) {
      if (start == s.size()) start = i;
      end = i + size;
    }
    i += size;
  }
  return start < end ? s.substr(start, end - start) : std::string_view();
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

std::string_view utf8Prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte dropped, and it exists because s is longer than max. With two euro
  // signs and max 4, s[4] and then s[3] are examined; s[3] starts the second sign, so 3 bytes
  // remain.
  size_t end = max;
  // Back over continuation bytes to the start of the sequence they belong to.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace mossgrove
