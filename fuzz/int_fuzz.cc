// parseInt and parseUint against std::from_chars: whatever they accept is
// the value from_chars reads from the same digits in the same base, and a
// plain decimal number gets exactly from_chars' answer, overflow included;
// an unsigned one takes no sign.
#include <charconv>
#include <string>
#include <string_view>

#include "common/flags.h"
#include "fuzz/fuzz_check.h"

using namespace mossgrove;

namespace {

// The sign, base and digits that text written with a prefix stands for.
struct digits {
  bool negative = false;
  int base = 10;
  std::string text;
};

digits split(std::string_view s) {
  digits d;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    d.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1] | 0x20) {
      case 'x': d.base = 16, s.remove_prefix(2); break;
      case 'o': d.base = 8, s.remove_prefix(2); break;
      case 'b': d.base = 2, s.remove_prefix(2); break;
      default: d.base = 8, s.remove_prefix(1); break;
    }
  }
  for (char c : s) {
    if (c != '_') d.text += c;
  }
  return d;
}

bool plainDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <class T>
void compare(std::string_view s, const result<T>& got) {
  if (std::is_unsigned_v<T> && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    FUZZ_REQUIRE(!got);  // no sign at all for an unsigned value
    return;
  }
  if (got) {
    const digits d = split(s);
    FUZZ_REQUIRE(!d.text.empty() || *got == 0);
    if (d.text.empty()) return;
    std::make_unsigned_t<T> magnitude = 0;
    auto [end, ec] = std::from_chars(d.text.data(), d.text.data() + d.text.size(), magnitude, d.base);
    FUZZ_REQUIRE(ec == std::errc() && end == d.text.data() + d.text.size());
    const auto want = d.negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    FUZZ_REQUIRE(*got == want);
  }
  if (!plainDecimal(s)) return;
  std::string_view t = s;
  if (t[0] == '+') t.remove_prefix(1);
  T want = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), want, 10);
  if (ec == std::errc::result_out_of_range) {
    FUZZ_REQUIRE(!got && got.error().message() == "value out of range");
  } else {
    FUZZ_REQUIRE(ec == std::errc() && got && *got == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  compare(s, parseInt(s));
  compare(s, parseUint(s));
  return 0;
}
