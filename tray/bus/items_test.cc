// The icon's two forms, body escaping, menu item properties and the bus address.
#include "tray/bus/connection.h"
#include "tray/icon.h"
#include "tray/bus/menu_object.h"
#include "tray/bus/notifier.h"
#include "tools/png_decode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

namespace mossgrove {
namespace {

// Checks icon conversion, markup escaping, menu item properties and the lookup of the session bus
// address by comparing results with fixed values. The icon tests take the built-in pixmap or a PNG
// encoded in memory and pass it on to toNotifyImage. The address test changes the process
// environment through envVar, which restores it at scope end, and keeps its files in a temporary
// directory.
TEST(Icon, BuiltIn) {
  auto p = std::optional<pixmap>(builtinPixmap());
  EXPECT_EQ(p->width, 64);
  EXPECT_EQ(p->height, 64);
  ASSERT_EQ(p->argb.size(), 16384u);
  int clear = 0;
  for (size_t i = 0; i < p->argb.size(); i += 4) {
    // Four bytes a pixel with alpha first, so index i is the alpha byte: a pixel is fully clear or
    // fully opaque.
    EXPECT_TRUE(p->argb[i] == 0 || p->argb[i] == 255);
    clear += p->argb[i] == 0;
  }
  EXPECT_GT(clear, 0);
  EXPECT_EQ(p->argb[0], 0);  // a rounded corner
  auto n = toNotifyImage(*p);
  // 64 pixels of 4 bytes make 256 bytes a row, with no padding between rows.
  EXPECT_EQ(n.rowStride, 256);
  EXPECT_EQ(n.data.size(), 16384u);
}

TEST(Icon, OnePixelAndErrors) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = img.height = 1;
  img.format = PNG_FORMAT_RGBA;
  const uint8_t rgba[] = {10, 20, 30, 255};
  std::vector<uint8_t> png(256);
  png_alloc_size_t size = png.size();
  ASSERT_TRUE(png_image_write_to_memory(&img, png.data(), &size, 0, rgba, 0, nullptr));
  png.resize(size);
  auto p = decodePixmap(png);
  ASSERT_TRUE(p);
  // The pixmap moves alpha to the front, RGBA 10 20 30 255 becoming 255 10 20 30; toNotifyImage
  // below moves it back.
  EXPECT_EQ(p->argb, (std::vector<uint8_t>{255, 10, 20, 30}));
  auto n = toNotifyImage(*p);
  EXPECT_EQ(n.data, (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(n.rowStride, 4);
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(decodePixmap(junk));
}

TEST(EscapeMarkup, OnePass) {
  EXPECT_EQ(escapeMarkup("a<b & c>d"), "a&lt;b &amp; c&gt;d");
  // An ampersand is escaped even where it already begins an entity, so text escaped twice shows
  // its entities literally.
  EXPECT_EQ(escapeMarkup("&amp;"), "&amp;amp;");
  EXPECT_EQ(escapeMarkup("plain \"text\""), "plain \"text\"");
}

TEST(ItemProperties, Kinds) {
  // A separator yields its type alone; its label and enabled flag are dropped.
  EXPECT_EQ(itemProperties({7, "ignored", true, true}), (propMap{{"type", std::string("separator")}}));
  EXPECT_EQ(itemProperties({3, "Open adventure panel", false, false}),
            (propMap{{"label", std::string("Open adventure panel")}, {"enabled", false}}));
  EXPECT_EQ(itemProperties({4, "", true, false}), (propMap{{"label", std::string()}, {"enabled", true}}));
}

// Sets a variable, or unsets it for a null value, until the scope ends. had tells a variable that
// was unset from one that was empty, so the destructor restores either state.
struct envVar {
  std::string name, old;
  bool had;
  envVar(std::string n, const char* value) : name(std::move(n)) {
    const char* o = getenv(name.c_str());
    had = o;
    if (o) old = o;
    if (value) setenv(name.c_str(), value, 1); else unsetenv(name.c_str());
  }
  ~envVar() {
    if (had) setenv(name.c_str(), old.c_str(), 1); else unsetenv(name.c_str());
  }
};

TEST(SessionBusAddress, Rules) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/mossgrove-bus.XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  const std::string unsupportedMsg =
      "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus";
  {
    envVar a("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x");
    EXPECT_EQ(*sessionBusAddress(), "unix:path=/x");
  }
  // An empty address counts as unset, so the cases below fall through to XDG_RUNTIME_DIR.
  envVar a("DBUS_SESSION_BUS_ADDRESS", "");
  {
    envVar r("XDG_RUNTIME_DIR", nullptr);
    auto e = sessionBusAddress();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), unsupportedMsg);
    EXPECT_TRUE(e.error().isUnsupported());
  }
  // The trailing slash must not show up doubled in the address expected at the end.
  envVar r("XDG_RUNTIME_DIR", (dir.string() + "/").c_str());
  std::ofstream(dir / "bus") << "";
  EXPECT_EQ(sessionBusAddress().error().message(), unsupportedMsg);  // a regular file
  fs::remove(dir / "bus");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir / "real").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A link to a socket is accepted, and the address names the link, not its target.
  fs::create_symlink(dir / "real", dir / "bus");
  EXPECT_EQ(*sessionBusAddress(), "unix:path=" + (dir / "bus").string());
  close(s);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mossgrove
