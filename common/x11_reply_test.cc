// Replies whose counts claim more than the server sent are read within what
// it sent.
#include "common/x11_reply.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mossgrove {
namespace {

// A reply of 32 fixed bytes and words more, as libxcb hands it over.
template <class Reply>
struct fakeReply {
  std::vector<uint8_t> bytes;
  explicit fakeReply(uint32_t words, std::vector<uint8_t> data = {}) : bytes(32 + words * 4) {
    std::memcpy(bytes.data() + 4, &words, 4);
    if (!data.empty()) std::memcpy(bytes.data() + 32, data.data(), std::min(data.size(), bytes.size() - 32));
  }
  Reply* get() { return reinterpret_cast<Reply*>(bytes.data()); }
};

TEST(X11Reply, PropertyCountsThatLie) {
  fakeReply<xcb_get_property_reply_t> p(1, {'X', 'f', 'w', 'm'});
  p.get()->format = 8;
  p.get()->value_len = 4;
  EXPECT_EQ(propertyText(p.get()), "Xfwm");
  p.get()->value_len = 1u << 30;  // far past the reply
  EXPECT_EQ(propertyText(p.get()).size(), 4u);
  p.get()->format = 32;
  p.get()->type = XCB_ATOM_WINDOW;
  p.get()->value_len = 1000;
  EXPECT_EQ(property32(p.get(), XCB_ATOM_WINDOW).size(), 1u);
  EXPECT_TRUE(property32(p.get(), XCB_ATOM_CARDINAL).empty()) << "typed otherwise";
  p.get()->format = 16;
  EXPECT_TRUE(property32(p.get(), XCB_ATOM_WINDOW).empty());
}

TEST(X11Reply, TypedPropertiesWithoutData) {
  // Format 32 and the right type, but nothing in it: no copy at all.
  fakeReply<xcb_get_property_reply_t> p(0);
  p.get()->format = 32;
  p.get()->type = XCB_ATOM_CARDINAL;
  p.get()->value_len = 1;
  EXPECT_TRUE(property32(p.get(), XCB_ATOM_CARDINAL).empty());
}

TEST(X11Reply, TheTopOfALongList) {
  fakeReply<xcb_get_property_reply_t> p(4096);
  p.get()->value_len = 4096;
  EXPECT_EQ(tailOffset(p.get(), 4096), std::nullopt);
  p.get()->bytes_after = 5000 * 4;  // 9,096 in all
  EXPECT_EQ(tailOffset(p.get(), 4096), 5000u);
  p.get()->bytes_after = 0xfffffffc;  // more than the protocol can say: still a number in range
  EXPECT_EQ(tailOffset(p.get(), 4096), uint32_t{4096 + 0x3fffffff - 4096});
}

TEST(X11Reply, AtomNameThatLies) {
  fakeReply<xcb_get_atom_name_reply_t> a(1, {'D', 'P', '-', '1'});
  a.get()->name_len = 60000;
  EXPECT_EQ(atomName(a.get()), "DP-1");
}

TEST(X11Reply, MonitorsThatDoNotFit) {
  xcb_randr_monitor_info_t m{};
  m.name = 7;
  m.width = 1920;
  m.height = 1080;
  m.nOutput = 1;
  std::vector<uint8_t> data(sizeof m + 4);
  std::memcpy(data.data(), &m, sizeof m);
  fakeReply<xcb_randr_get_monitors_reply_t> r(static_cast<uint32_t>(data.size() / 4), data);
  r.get()->nMonitors = 3;  // two more than there are
  auto list = monitorList(r.get());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, 7u);
  EXPECT_EQ(list[0].width, 1920);
  m.nOutput = 1000;  // outputs past the end: the monitor is kept, the walk ends
  std::memcpy(r.bytes.data() + 32, &m, sizeof m);
  EXPECT_EQ(monitorList(r.get()).size(), 1u);
}

}  // namespace
}  // namespace mossgrove
