// D-Bus values on the wire: writing ours, reading and checking anyone's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace mossgrove {

// Limits the D-Bus specification sets: 32 arrays and 32 structs within one
// signature (a variant's holds its own), and 64 containers in all, variants
// counted, as dbus-daemon counts them.
inline constexpr size_t busMaxMessage = size_t{1} << 27, busMaxArray = size_t{1} << 26, busMaxSignature = 255,
                        busMaxStructDepth = 32, busMaxArrayDepth = 32, busMaxTotalDepth = 64;

// Writes values in our byte order (the machine's) at the end of out, each
// aligned as D-Bus wants relative to out's start. The caller writes what
// the signature it sends says.
class busWriter {
 public:
  explicit busWriter(std::vector<uint8_t>& out) : out_(out) {}
  void byte(uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { u32(v ? 1 : 0); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u32(uint32_t v);
  void str(std::string_view s);   // s and o
  void sig(std::string_view s);   // g, and a variant's type before its value
  void bytes(std::span<const uint8_t> b);  // ay
  // An array: open gives the mark close needs; elemAlign is the element's.
  size_t openArray(size_t elemAlign);
  void closeArray(size_t mark);
  void openStruct() { align(8); }  // structs and dict entries
  void align(size_t n);

 private:
  std::vector<uint8_t>& out_;
};

// Reads values in a body already checked against its signature. A read that
// would leave the body marks the reader failed; later reads give 0 or "".
class busReader {
 public:
  busReader(std::span<const uint8_t> data, bool bigEndian, size_t pos = 0) : d_(data), big_(bigEndian), pos_(pos) {}
  uint8_t byte();
  bool boolean() { return u32() != 0; }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint32_t u32();
  std::string_view str();  // s and o
  std::string_view sig();  // g and a variant's type
  std::span<const uint8_t> bytes();  // ay
  // Enters an array; gives the offset where it ends, for more().
  size_t openArray(size_t elemAlign);
  bool more(size_t end) const { return ok_ && pos_ < end; }
  void openStruct() { align(8); }
  // Skips one value of the single complete type t.
  void skip(std::string_view t);
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }

 private:
  bool align(size_t n);
  bool need(size_t n);
  // len bytes of text and the NUL after them.
  std::string_view text(size_t len);
  std::span<const uint8_t> d_;
  bool big_;
  size_t pos_;
  bool ok_ = true;
};

// The alignment of values of the type that t starts with.
size_t busAlignOf(char t);
// The length of the single complete type at the start of t; 0 if there is none.
size_t busTypeLength(std::string_view t);
// Whether s is a valid signature (any number of complete types).
bool busSignatureValid(std::string_view s);

// Checks that data from pos holds exactly values of signature, as the
// specification wants them (lengths, alignment and zero padding, booleans,
// UTF-8 text without NULs, object paths, signatures, nesting depth), and
// ends at data's end when whole is set. Gives the offset after the values.
result<size_t> busCheckValues(std::string_view signature, std::span<const uint8_t> data, bool bigEndian,
                              size_t pos = 0, bool whole = true);

// Object paths, bus names, interface and member names as D-Bus defines them.
bool busPathValid(std::string_view p);
bool busNameValid(std::string_view n);       // unique (":1.4") or well-known
bool busInterfaceValid(std::string_view n);  // also error names
bool busMemberValid(std::string_view n);

}  // namespace mossgrove
