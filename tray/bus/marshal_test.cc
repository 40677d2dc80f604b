// D-Bus values and messages: what we write reads back, and what no peer may
// send is refused before anything reads it.
#include "tray/bus/marshal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "tray/bus/message.h"

namespace mossgrove {
namespace {

// Runs values through busWriter, busCheckValues and busReader, and whole messages through
// busEncode, busMessageSize and busDecode. Good input comes from the writer or is laid out byte by
// byte; bad input comes from tables of bodies or of small edits to a good message, whose names are
// printed when an entry is wrongly accepted. A refusal is tested as such, not by its error text.
// le narrows int literals such as 0xff, so the tables need no casts.
std::vector<uint8_t> le(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(BusValues, WrittenValuesReadBack) {
  std::vector<uint8_t> body;
  busWriter w(body);
  w.str("héllo");
  // The string takes 4 + 6 + 1 = 11 bytes, as é is two in UTF-8. The array's length therefore goes
  // to offset 12 and its first entry to 16, with no padding between.
  const size_t dict = w.openArray(8);
  w.openStruct();
  w.str("enabled");
  w.sig("b");
  w.boolean(true);
  // The entry ends at 36, so the length written is 36 - 16 = 20; the padding before the next
  // struct at 40 stays outside the array.
  w.closeArray(dict);
  w.openStruct();
  w.i32(-7);
  w.u32(9);
  const uint8_t pixels[] = {1, 2, 3};
  w.bytes(pixels);
  // The length lands at 56 and the elements would start at 64, so 4 zero bytes follow the length
  // although it is 0.
  w.closeArray(w.openArray(8));  // an empty array still pads to its element
  w.sig("a{sv}");
  const std::string sig = "sa{sv}(iuay)a(ii)g";
  ASSERT_TRUE(busCheckValues(sig, body, false)) << busCheckValues(sig, body, false).error().message();
  busReader r(body, false);
  EXPECT_EQ(r.str(), "héllo");
  size_t end = r.openArray(8);
  ASSERT_TRUE(r.more(end));
  r.openStruct();
  EXPECT_EQ(r.str(), "enabled");
  EXPECT_EQ(r.sig(), "b");
  EXPECT_TRUE(r.boolean());
  // The reader must stand exactly at the end offset here, or the loop a caller writes with more()
  // would run again.
  EXPECT_FALSE(r.more(end));
  r.openStruct();
  EXPECT_EQ(r.i32(), -7);
  EXPECT_EQ(r.u32(), 9u);
  EXPECT_EQ(r.bytes().size(), 3u);
  end = r.openArray(8);
  EXPECT_FALSE(r.more(end));
  EXPECT_EQ(r.sig(), "a{sv}");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.pos(), body.size());
  // The body ends at 71, and aligning to 4 would move to 72, so the read fails before it takes a
  // byte.
  r.u32();
  EXPECT_FALSE(r.ok()) << "a read past the end";
}

TEST(BusValues, Signatures) {
  for (const char* good : {"", "a{sv}", "(i)", "a(iiay)", "u(ia{sv}av)", "aai", "a{oa{sa{sv}}}", "h"}) {
    EXPECT_TRUE(busSignatureValid(good)) << good;
  }
  // Both go one level past the limit of 32.
  const std::string deepArrays(33, 'a'), deepStructs = std::string(33, '(') + "i" + std::string(33, ')');
  // Among these, "{sv}" fails as a dict entry outside an array, "a{vs}" for a key that is not
  // basic, and the last string for being 256 bytes long.
  for (const std::string& bad : std::vector<std::string>{"a", "()", "{sv}", "a{vs}", "a{s}", "a{sss}", "(((", "(i", "i)", "z", "a{sv",
                                deepArrays + "i", deepStructs, std::string(256, 'i')}) {
    EXPECT_FALSE(busSignatureValid(bad)) << bad;
  }
  EXPECT_EQ(busTypeLength("a{sv}i"), 5u);
  // A dict entry has a length of its own although it is no valid signature, since the checker
  // needs the length of an array's element.
  EXPECT_EQ(busTypeLength("{sv}"), 4u);
  EXPECT_EQ(busTypeLength("(ii"), 0u);
}

// n variants, each holding the next, the last a byte.
std::vector<uint8_t> nestedVariants(int n) {
  std::vector<uint8_t> v;
  // Each turn adds one signature holding "v", whose value is the next variant; n = 2 gives 1 'v' 0
  // 1 'y' 0 7. Variants have alignment 1, so no padding comes between them.
  for (int i = 1; i < n; ++i) v.insert(v.end(), {1, 'v', 0});
  v.insert(v.end(), {1, 'y', 0, 7});
  return v;
}

TEST(BusValues, TakesAllTheNestingDbusDaemonDelivers) {
  // A variant starts a signature of its own: 32 structs inside one.
  const std::string sig = std::string(32, '(') + "y" + std::string(32, ')');
  // The signature has 32 + 1 + 32 = 65 bytes; with its length and NUL that makes 67, and the
  // padding below brings it to 72.
  std::vector<uint8_t> structs = {static_cast<uint8_t>(sig.size())};
  structs.insert(structs.end(), sig.begin(), sig.end());
  structs.push_back(0);                                  // the signature's NUL
  while (structs.size() % 8) structs.push_back(0);       // a struct starts on 8
  // One byte is the whole value: all 32 structs start at the same offset, where the inner ones
  // find nothing to pad.
  structs.push_back(7);
  EXPECT_TRUE(busCheckValues("v", structs, false));
  // 64 containers in all, variants counted.
  EXPECT_TRUE(busCheckValues("v", nestedVariants(33), false));
  // The 64th variant is checked with total 63, which just fits; a 65th would make it 65 and is
  // refused in the next test.
  EXPECT_TRUE(busCheckValues("v", nestedVariants(64), false));
}

TEST(BusValues, RefusesWhatNoPeerMaySend) {
  const std::vector<uint8_t> deepVariant = nestedVariants(65);
  // Lengths are little-endian: 0, 0, 0, 8 is 0x08000000, or 128 MiB, refused for its size before
  // the missing data is noticed. The array of length 6 has 8 bytes of data behind it, so its
  // second element is readable but ends past the array.
  struct {
    const char* name;
    const char* sig;
    std::vector<uint8_t> body;
  } cases[] = {
      {"string without its NUL", "s", le({2, 0, 0, 0, 'h', 'i', 'x'})},
      {"string past the end", "s", le({200, 0, 0, 0, 'h', 'i', 0})},
      {"string length near 4 GiB", "s", le({0xff, 0xff, 0xff, 0xff, 0})},
      {"NUL inside a string", "s", le({3, 0, 0, 0, 'a', 0, 'b', 0})},
      {"invalid UTF-8", "s", le({2, 0, 0, 0, 0xc3, 0x28, 0})},
      {"padding that is not zero", "yu", le({1, 9, 0, 0, 5, 0, 0, 0})},
      {"boolean 2", "b", le({2, 0, 0, 0})},
      {"array over 64 MiB", "ay", le({0, 0, 0, 8})},
      {"array length cutting a value", "ai", le({6, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
      {"array past the end", "ai", le({8, 0, 0, 0, 1, 0, 0, 0})},
      {"variant of two types", "v", le({2, 'i', 'i', 0, 1, 0, 0, 0, 2, 0, 0, 0})},
      {"variant of a bad signature", "v", le({1, 'z', 0})},
      {"variants nested past the limit", "v", deepVariant},
      {"bad object path", "o", le({2, 0, 0, 0, '/', '/', 0})},
      {"bad signature value", "g", le({2, 'a', '{', 0})},
      {"bytes after the values", "y", le({1, 2})},
      {"nothing where a value belongs", "u", {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(busCheckValues(c.sig, c.body, false)) << c.name;
}

TEST(BusValues, Names) {
  EXPECT_TRUE(busPathValid("/"));
  EXPECT_TRUE(busPathValid("/org/kde/StatusNotifierItem_1"));
  // The dash is refused in a path, while the bus name with dashes below is accepted.
  for (const char* p : {"", "a", "/a/", "//", "/a-b"}) EXPECT_FALSE(busPathValid(p)) << p;
  for (const char* n : {":1.42", "org.kde.StatusNotifierItem-7-1", "a.b"}) EXPECT_TRUE(busNameValid(n)) << n;
  for (const char* n : {"", "org", "org..kde", "1org.kde", ".a.b", "a.b."}) EXPECT_FALSE(busNameValid(n)) << n;
  EXPECT_TRUE(busInterfaceValid("com.canonical.dbusmenu"));
  EXPECT_FALSE(busInterfaceValid("org.kde-x.Item"));
  EXPECT_TRUE(busMemberValid("GetLayout"));
  EXPECT_FALSE(busMemberValid("Get.Layout"));
  EXPECT_FALSE(busMemberValid("1Get"));
}

TEST(BusMessages, EncodedMessageDecodes) {
  busMessage m = busMessage::call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
  m.write("s").str("org.kde.StatusNotifierItem-1-1");
  m.flags = busMessage::noReplyExpected;
  const auto bytes = busEncode(m, 7);
  // The first 16 bytes are enough to tell the size of the whole message, so a receiver can learn
  // how much to wait for.
  auto size = busMessageSize(std::span<const uint8_t>(bytes).first<16>());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, bytes.size());
  auto d = busDecode(bytes);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->serial, 7u);
  EXPECT_EQ(d->flags, busMessage::noReplyExpected);
  EXPECT_EQ(d->destination, m.destination);
  EXPECT_EQ(d->path, m.path);
  EXPECT_EQ(d->member, m.member);
  EXPECT_EQ(d->signature, "s");
  EXPECT_EQ(d->read().str(), "org.kde.StatusNotifierItem-1-1");
  EXPECT_FALSE(d->malformedBody);
}

// A signal as a big-endian peer sends it, with a header field we do not know.
TEST(BusMessages, BigEndianAndUnknownFields) {
  // The body length in bytes 4 to 7 and the fields length in bytes 12 to 15 are set to their real
  // values further down.
  std::vector<uint8_t> b = {'B', 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 0};
  const auto field = [&](uint8_t code, char type, std::string_view v) {
    b.resize((b.size() + 7) & ~size_t{7}, 0);
    // Each field is a struct on 8: its code, then a variant's signature of one letter. That takes
    // 4 bytes, so the 32-bit length of a string follows without padding.
    b.insert(b.end(), {code, 1, static_cast<uint8_t>(type), 0});
    // A signature has a one-byte length, a string or path four bytes, here with the highest first.
    if (type == 'g') {
      b.push_back(static_cast<uint8_t>(v.size()));
    } else {
      const auto n = static_cast<uint32_t>(v.size());
      b.insert(b.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    }
    b.insert(b.end(), v.begin(), v.end());
    b.push_back(0);
  };
  field(1, 'o', "/org/freedesktop/Notifications");
  field(2, 's', "org.freedesktop.Notifications");
  field(3, 's', "ActionInvoked");
  field(42, 's', "something new");
  field(8, 'g', "u");
  // Taken before the padding, which the fields length leaves out: the last field ends at 151, so
  // the length is 135 and the body starts at 152.
  const auto fields = static_cast<uint32_t>(b.size() - 16);
  b[12] = uint8_t(fields >> 24), b[13] = uint8_t(fields >> 16), b[14] = uint8_t(fields >> 8), b[15] = uint8_t(fields);
  b.resize((b.size() + 7) & ~size_t{7}, 0);
  b.insert(b.end(), {0, 0, 0, 42});
  // The body is one u32, so its length is 4.
  b[7] = 4;
  auto d = busDecode(b);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->bigEndian);
  EXPECT_EQ(d->kind, busKind::signal);
  EXPECT_EQ(d->member, "ActionInvoked");
  EXPECT_EQ(d->read().u32(), 42u);
}

TEST(BusMessages, RefusesBrokenHeaders) {
  busMessage good = busMessage::call("a.b", "/p", "a.b", "M");
  good.write("u").u32(1);
  const auto base = busEncode(good, 1);
  // Each edit is made to a fresh copy of the good message, so the entries do not add up.
  struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"no byte order", [](auto& b) { b[0] = 'x'; }},
      {"version 2", [](auto& b) { b[3] = 2; }},
      {"unknown type", [](auto& b) { b[1] = 9; }},
      {"serial 0", [](auto& b) { std::memset(&b[8], 0, 4); }},
      {"fields over 64 MiB", [](auto& b) { b[15] = 0x10; }},
      {"body longer than the message", [](auto& b) { b[4] = 200; }},
  };
  for (const auto& c : cases) {
    auto b = base;
    c.spoil(b);
    auto size = busMessageSize(std::span<const uint8_t>(b).first<16>());
    // Either step may refuse: the size can fail or differ from the bytes at hand, and only when it
    // matches is the message decoded.
    EXPECT_FALSE(size && *size == b.size() && busDecode(b)) << c.name;
  }
  busMessage reply, signal = busMessage::signal("/p", "", "M"), error = busMessage::replyTo(good), call = good;
  reply.kind = busKind::reply;
  error.kind = busKind::error;
  // With its reply serial set, the error lacks nothing but a name, which is what the case is meant
  // to test.
  error.replySerial = 1;
  call.member.clear();
  for (const auto& [name, m] : {std::pair<const char*, const busMessage&>{"a reply without its serial", reply},
                                {"a signal without its interface", signal},
                                {"an error without its name", error},
                                {"a call without its member", call}}) {
    EXPECT_FALSE(busDecode(busEncode(m, 1))) << name;
  }
  // A body that does not hold its signature's values keeps the message, marked.
  busMessage shortBody = good;
  // The signature is still "u", which needs 4 bytes, and the body has 2.
  shortBody.body = {1, 0};
  auto d = busDecode(busEncode(shortBody, 1));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->malformedBody);
  // The body is emptied as well as marked, so a caller that ignores the mark finds no unchecked
  // bytes to read.
  EXPECT_TRUE(d->body.empty());
}

}  // namespace
}  // namespace mossgrove
