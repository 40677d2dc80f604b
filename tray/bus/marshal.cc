// D-Bus values: our writer, the reader, and the check of a peer's values.
#include "tray/bus/marshal.h"

#include <bit>
#include <cstring>
#include <string>

#include "common/text.h"

namespace mossgrove {

namespace {

// Writes D-Bus values into a byte vector, checks a peer's bytes against a signature, and reads
// them back. parseType holds the signature grammar; busTypeLength and busSignatureValid are built
// on it, and checker uses both to split a signature while it walks the data. busReader tests
// bounds but not padding, text or boolean values, so busCheckValues has to pass on a body before
// it is read. Text and byte reads return views into the body, which must outlive them.
constexpr std::string_view basicTypes = "ybnqiuxtdhsog";
constexpr size_t npos = std::string_view::npos;

uint32_t load32(const uint8_t* p, bool big) {
  uint32_t v;
  // Copying avoids a misaligned load, since p need not sit on a 4-byte address.
  std::memcpy(&v, p, 4);
  return big == (std::endian::native == std::endian::big) ? v : std::byteswap(v);
}

bool isNameChar(char c, bool digitOk = true) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (digitOk && c >= '0' && c <= '9');
}

// One complete type of s from i, checked; the index after it, or npos.
size_t parseType(std::string_view s, size_t i, unsigned structs, unsigned arrays) {
  if (i >= s.size()) return npos;
  const char c = s[i];
  if (basicTypes.find(c) != npos || c == 'v') return i + 1;
  if (c == 'a') {
    // The depth counts come down from the enclosing types, so arrays inside structs inside arrays
    // still add up to one limit.
    if (arrays + 1 > busMaxArrayDepth || i + 1 >= s.size()) return npos;
    if (s[i + 1] != '{') return parseType(s, i + 1, structs, arrays + 1);
    // A dict entry: a basic key and one value, only as an array's element.
    if (structs + 1 > busMaxStructDepth || i + 2 >= s.size() || basicTypes.find(s[i + 2]) == npos) return npos;
    // In "a{sv}" the key is at i + 2 and the value at i + 3; parsing the value gives 4, where the
    // brace must be, and the result is 5.
    const size_t end = parseType(s, i + 3, structs + 1, arrays + 1);
    return end != npos && end < s.size() && s[end] == '}' ? end + 1 : npos;
  }
  if (c == '(') {
    if (structs + 1 > busMaxStructDepth) return npos;
    size_t j = i + 1;
    if (j < s.size() && s[j] == ')') return npos;  // no empty structs
    while (j < s.size() && s[j] != ')') {
      j = parseType(s, j, structs + 1, arrays);
      if (j == npos) return npos;
    }
    // Running out of text before the closing parenthesis, as in "(i", is a failure.
    return j < s.size() ? j + 1 : npos;
  }
  return npos;
}

// Walks d from pos, one value at a time. Once pad has passed, pos is no greater than d.size(),
// which need relies on for its subtraction. After a false return the walk must stop; err keeps the
// first reason.
struct checker {
  std::span<const uint8_t> d;
  bool big;
  size_t pos;
  const char* err = nullptr;

  bool bad(const char* why) {
    if (!err) err = why;
    return false;
  }
  bool pad(size_t n) {
    // Rounds pos up to a multiple of n, which must be a power of two: pos 5 with n 4 gives (5 + 3)
    // & ~3 = 8.
    const size_t to = (pos + n - 1) & ~(n - 1);
    if (to > d.size()) return bad("a value past the end");
    for (; pos < to; ++pos) {
      if (d[pos]) return bad("padding that is not zero");
    }
    return true;
  }
  bool need(size_t n) { return n <= d.size() - pos || bad("a value past the end"); }
  bool fixed(size_t n) {
    if (!pad(n) || !need(n)) return false;
    pos += n;
    return true;
  }
  // A string of length len at pos, then its NUL.
  bool text(size_t len, char kind) {
    // len is tested before len + 1, so that a length of 0xffffffff cannot wrap to 0 where size_t
    // has 32 bits.
    if (!need(len) || !need(len + 1)) return false;
    const std::string_view s(reinterpret_cast<const char*>(d.data() + pos), len);
    if (d[pos + len] != 0) return bad("a string without its NUL");
    // A signature is checked by its grammar, other text as bus text; an object path must pass the
    // path rules as well.
    if (kind == 'g' ? !busSignatureValid(s) : !isBusText(s)) return bad(kind == 'g' ? "a bad signature" : "bad text");
    if (kind == 'o' && !busPathValid(s)) return bad("a bad object path");
    pos += len + 1;
    return true;
  }
  // One value of the single complete type t. structs and arrays count
  // within t's signature; total counts every container around the value,
  // variants too, so nesting ends however deep a peer goes.
  bool value(std::string_view t, unsigned structs, unsigned arrays, unsigned total) {
    switch (t[0]) {
      case 'y': return fixed(1);
      case 'n': case 'q': return fixed(2);
      case 'i': case 'u': case 'h': return fixed(4);
      case 'x': case 't': case 'd': return fixed(8);
      case 'b':
        if (!pad(4) || !need(4)) return false;
        if (load32(d.data() + pos, big) > 1) return bad("a boolean that is neither 0 nor 1");
        pos += 4;
        return true;
      case 's': case 'o': {
        if (!pad(4) || !need(4)) return false;
        const uint32_t len = load32(d.data() + pos, big);
        pos += 4;
        return text(len, t[0]);
      }
      case 'g': {
        if (!need(1)) return false;
        const uint8_t len = d[pos++];
        return text(len, 'g');
      }
      case 'v': {
        if (total + 1 > busMaxTotalDepth) return bad("values nested too deep");
        if (!need(1)) return false;
        // Remembers where the signature's text starts, because text() moves pos past it and its
        // NUL.
        const size_t at = pos + 1;
        const uint8_t len = d[pos++];
        if (!text(len, 'g')) return false;
        const std::string_view inner(reinterpret_cast<const char*>(d.data() + at), len);
        // An empty signature is valid as a value of type g, but a variant needs exactly one type:
        // for "ii" the type length is 1 and the size 2, so it is refused.
        if (inner.empty() || busTypeLength(inner) != inner.size()) return bad("a variant of no single type");
        // The inner signature starts its own struct and array counts, while total carries on and
        // bounds the recursion.
        return value(inner, 0, 0, total + 1);
      }
      case 'a': {
        if (arrays + 1 > busMaxArrayDepth || total + 1 > busMaxTotalDepth) return bad("values nested too deep");
        if (!pad(4) || !need(4)) return false;
        const uint32_t len = load32(d.data() + pos, big);
        pos += 4;
        if (len > busMaxArray) return bad("an array longer than 64 MiB");
        const std::string_view elem = t.substr(1, busTypeLength(t.substr(1)));
        // Padding to the element comes even before an empty array's end and is not part of len, so
        // it is skipped before end is computed.
        if (!pad(busAlignOf(elem[0])) || !need(len)) return false;
        const size_t end = pos + len;
        // An element may run past end while still inside d. With len 6 and 4-byte elements the
        // second one ends 8 bytes in, so pos overshoots end and the test after the loop refuses
        // it.
        while (pos < end) {
          if (!value(elem, structs, arrays + 1, total + 1)) return false;
        }
        return pos == end || bad("an array whose length cuts a value");
      }
      case '(': case '{': {
        if (structs + 1 > busMaxStructDepth || total + 1 > busMaxTotalDepth) return bad("values nested too deep");
        if (!pad(8)) return false;
        // Drops the outer brackets; a dict entry is then walked like a struct of two members.
        std::string_view inner = t.substr(1, t.size() - 2);
        while (!inner.empty()) {
          const size_t n = busTypeLength(inner);
          if (!value(inner.substr(0, n), structs + 1, arrays, total + 1)) return false;
          inner.remove_prefix(n);
        }
        return true;
      }
    }
    return bad("an unknown type");
  }
};

}  // namespace

// Alignment counts from the start of the vector, so whatever is already in it shifts the padding.
// The added bytes are zero, as the checker demands.
void busWriter::align(size_t n) { out_.resize((out_.size() + n - 1) & ~(n - 1), 0); }

void busWriter::u32(uint32_t v) {
  align(4);
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out_.insert(out_.end(), p, p + 4);
}

void busWriter::str(std::string_view s) {
  // The length counts bytes, not characters, and leaves out the NUL.
  u32(static_cast<uint32_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  out_.push_back(0);
}

void busWriter::sig(std::string_view s) {
  // The length is a single byte, so s must be at most 255 bytes long; nothing here checks that.
  out_.push_back(static_cast<uint8_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  out_.push_back(0);
}

void busWriter::bytes(std::span<const uint8_t> b) {
  u32(static_cast<uint32_t>(b.size()));
  out_.insert(out_.end(), b.begin(), b.end());
}

size_t busWriter::openArray(size_t elemAlign) {
  // Reserves the length, which closeArray fills in once the elements are written.
  u32(0);
  const size_t lengthAt = out_.size() - 4;
  align(elemAlign);
  // The length counts from after the padding; both offsets fit in the mark.
  return lengthAt << 3 | (out_.size() - lengthAt - 4);
}

// Undoes the packing of openArray: mark 452 is 56 << 3 | 4, so the length sits at 56 and the
// elements start at 56 + 4 + 4 = 64. Offsets stay good when the vector reallocates, as a pointer
// would not.
void busWriter::closeArray(size_t mark) {
  const size_t lengthAt = mark >> 3, start = lengthAt + 4 + (mark & 7);
  const auto len = static_cast<uint32_t>(out_.size() - start);
  std::memcpy(out_.data() + lengthAt, &len, 4);
}

// Failure is sticky: once ok_ is false each further read fails, so a caller can read a whole body
// and ask ok() once.
bool busReader::need(size_t n) {
  if (ok_ && n <= d_.size() - pos_) return true;
  ok_ = false;
  return false;
}

bool busReader::align(size_t n) {
  const size_t to = (pos_ + n - 1) & ~(n - 1);
  if (!ok_ || to > d_.size()) return ok_ = false;
  pos_ = to;
  return true;
}

uint8_t busReader::byte() { return need(1) ? d_[pos_++] : 0; }

uint32_t busReader::u32() {
  if (!align(4) || !need(4)) return 0;
  pos_ += 4;
  return load32(d_.data() + pos_ - 4, big_);
}

std::string_view busReader::text(size_t len) {
  // Covers the NUL too, which is stepped over but left out of the view.
  if (!need(len + 1)) return {};
  std::string_view s(reinterpret_cast<const char*>(d_.data() + pos_), len);
  pos_ += len + 1;
  return s;
}

std::string_view busReader::str() { return text(u32()); }

std::string_view busReader::sig() { return text(byte()); }

std::span<const uint8_t> busReader::bytes() {
  const uint32_t len = u32();
  if (!need(len)) return {};
  pos_ += len;
  return d_.subspan(pos_ - len, len);
}

size_t busReader::openArray(size_t elemAlign) {
  const uint32_t len = u32();
  // On failure the returned offset hardly matters, since more() is false as soon as ok_ is.
  if (!align(elemAlign) || !need(len)) return pos_;
  return pos_ + len;
}

void busReader::skip(std::string_view t) {
  if (!ok_) return;
  // Checks from the current offset with a checker of its own, and takes over its position only if
  // the value is good.
  checker c{d_, big_, pos_};
  if (t.empty() || busTypeLength(t) != t.size() || !c.value(t, 0, 0, 0)) {
    ok_ = false;
    return;
  }
  pos_ = c.pos;
}

// Text and arrays align to 4 because they begin with a 32-bit length; a signature's length is one
// byte, so it needs no alignment.
size_t busAlignOf(char t) {
  switch (t) {
    case 'n': case 'q': return 2;
    case 'b': case 'i': case 'u': case 'h': case 's': case 'o': case 'a': return 4;
    case 'x': case 't': case 'd': case '(': case '{': return 8;
  }
  return 1;  // y, g, v
}

size_t busTypeLength(std::string_view t) {
  // Checking the type also gives its end; a dict entry is checked as the
  // array it belongs in.
  if (!t.empty() && t[0] == '{') {
    std::string inArray(1, 'a');
    inArray.append(t);
    const size_t end = parseType(inArray, 0, 0, 0);
    // "{sv}" is parsed as "a{sv}", which ends at 5; taking off the added letter gives 4.
    return end == npos ? 0 : end - 1;
  }
  const size_t end = parseType(t, 0, 0, 0);
  return end == npos ? 0 : end;
}

// An empty signature is valid and stands for no values.
bool busSignatureValid(std::string_view s) {
  if (s.size() > busMaxSignature) return false;
  for (size_t i = 0; i < s.size();) {
    i = parseType(s, i, 0, 0);
    if (i == npos) return false;
  }
  return true;
}

result<size_t> busCheckValues(std::string_view signature, std::span<const uint8_t> data, bool bigEndian, size_t pos,
                              bool whole) {
  // Checking the whole signature first means busTypeLength below cannot give 0, so each turn of
  // the loop shortens the signature.
  if (!busSignatureValid(signature)) return failf("a bad signature");
  checker c{data, bigEndian, pos};
  while (!signature.empty()) {
    const size_t n = busTypeLength(signature);
    if (!c.value(signature.substr(0, n), 0, 0, 0)) return failf("%s", c.err ? c.err : "a bad value");
    signature.remove_prefix(n);
  }
  if (whole && c.pos != data.size()) return failf("bytes after the values");
  return c.pos;
}

bool busPathValid(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() == 1) return true;
  if (p.back() == '/') return false;
  for (size_t i = 1; i < p.size(); ++i) {
    // A slash may not follow another slash, and other characters must be letters, digits or
    // underscores.
    if (p[i] == '/' ? p[i - 1] == '/' : !isNameChar(p[i])) return false;
  }
  return true;
}

namespace {

// Dot-separated elements, at least two, each of allowed characters; with
// digitFirst an element may start with a digit.
bool dottedName(std::string_view n, bool digitFirst, bool dash) {
  if (n.empty() || n.size() > 255) return false;
  size_t elements = 1, len = 0;
  for (char c : n) {
    if (c == '.') {
      // A dot with nothing before it means a leading dot or two in a row; the final return catches
      // a trailing one.
      if (len == 0) return false;
      ++elements;
      len = 0;
      continue;
    }
    // Without digitFirst a digit is refused only while len is 0, so "a1.b" passes and "1a.b" does
    // not.
    if (!isNameChar(c, digitFirst || len > 0) && !(dash && c == '-')) return false;
    ++len;
  }
  return len > 0 && elements >= 2;
}

}  // namespace

bool busNameValid(std::string_view n) {
  // Unique names such as ":1.4" may have elements that start with a digit, which well-known names
  // may not.
  if (!n.empty() && n[0] == ':') return dottedName(n.substr(1), true, true);
  return dottedName(n, false, true);
}

bool busInterfaceValid(std::string_view n) { return dottedName(n, false, false); }

bool busMemberValid(std::string_view n) {
  if (n.empty() || n.size() > 255 || !isNameChar(n[0], false)) return false;
  for (char c : n) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

}  // namespace mossgrove
