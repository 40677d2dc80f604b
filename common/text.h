// Text helpers: UTF-8 decoding, %q quoting, white-space splitting and trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mossgrove {

inline constexpr char32_t runeError = 0xFFFD;

// Decodes the UTF-8 sequence at s[i]. An invalid or truncated sequence gives
// runeError with size 1.
struct decodedRune {
  char32_t rune;
  size_t size;
};
decodedRune decodeRune(std::string_view s, size_t i);
void appendUtf8(std::string& out, char32_t r);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r);
// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0 and the Z
// separators.
bool isSpace(char32_t r);

// The text in double quotes, with backslash escapes for quotes, backslashes
// and unprintable characters (\t, \n, \x01, \u00a0); bytes that are not
// valid UTF-8 come out as \xNN.
std::string quote(std::string_view s);

// Whether s is valid UTF-8 without NUL bytes: text that D-Bus can carry.
bool isBusText(std::string_view s);
// s with every byte that is not part of valid UTF-8, and every NUL, replaced
// by U+FFFD.
std::string toBusText(std::string_view s);

// The longest start of s that is at most max bytes long and does not end
// inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, size_t max);

// The UTF-8 text in Latin-1 (X11's STRING type): each character past
// U+00FF, and each invalid byte, becomes a question mark.
std::string toLatin1(std::string_view s);

// The text's white-space-separated fields joined by single spaces.
std::string oneLine(std::string_view s);

// The text without leading and trailing white space.
std::string_view trimSpace(std::string_view s);

// Whether the environment variable is set to something.
bool envSet(const char* name);

}  // namespace mossgrove
