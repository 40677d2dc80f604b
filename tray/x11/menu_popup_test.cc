// The popup menu's layout, keyboard order, painting and font.
#include "tray/x11/menu_popup.h"

#include <gtest/gtest.h>

#include "tray/x11/font.h"

namespace mossgrove {
namespace {

const std::vector<menuItem> notResponding = {
    {itemStatus, "Game is not responding", false, false},
    {itemStatusSeparator, "", false, true},
    {itemOpenPanel, "Open _panel", false, false},
    {itemRestart, "Restart game", true, false},
    {itemQuit, "Quit", true, false},
};

TEST(MenuPopup, LayoutAndHits) {
  const popupLayout l = layOut(notResponding);
  ASSERT_EQ(l.rowTop.size(), notResponding.size() + 1);
  EXPECT_EQ(l.width, 22 * font::width + 2 * 12 + 2);  // the longest label sets it
  EXPECT_EQ(l.height, l.rowTop.back() + 3);
  const int mid = (l.rowTop[3] + l.rowTop[4]) / 2;
  EXPECT_EQ(entryAt(l, notResponding, 20, mid), std::optional<size_t>(3));
  // Greyed entries, separators, the frame and outside choose nothing.
  EXPECT_EQ(entryAt(l, notResponding, 20, l.rowTop[0] + 2), std::nullopt);
  EXPECT_EQ(entryAt(l, notResponding, 20, l.rowTop[1] + 1), std::nullopt);
  EXPECT_EQ(entryAt(l, notResponding, 20, l.rowTop[2] + 2), std::nullopt);
  EXPECT_EQ(entryAt(l, notResponding, 0, mid), std::nullopt);
  EXPECT_EQ(entryAt(l, notResponding, 20, l.height + 5), std::nullopt);
}

// Chinese and Japanese take two cells a character; labels in a script the
// font lacks (Korean) are drawn in English; others (German, Russian) as
// given.
TEST(MenuPopup, WideScriptsAndEnglishWhereTheFontLacksOne) {
  EXPECT_TRUE(font::covers("Schließen"));
  EXPECT_TRUE(font::covers("Выйти"));
  EXPECT_TRUE(font::covers("ゲームを再起動"));
  EXPECT_TRUE(font::covers("重新启动游戏"));
  EXPECT_FALSE(font::covers("종료"));
  EXPECT_EQ(font::cells("終了 Q"), 6);
  const std::vector<menuItem> japanese = {{itemQuit, "ゲームを再起動", true, false, "Restart game"},
                                          {itemClose, "Schließen", true, false, "Close"}};
  EXPECT_EQ(layOut(japanese).width, 14 * font::width + 2 * 12 + 2);  // seven wide characters
  const std::vector<menuItem> korean = {{itemQuit, "게임 다시 시작", true, false, "Restart game"}};
  EXPECT_EQ(layOut(korean).width, 12 * font::width + 2 * 12 + 2);
  // A wide glyph is drawn across both its cells.
  std::vector<uint32_t> px(24 * font::height, 0);
  EXPECT_EQ(font::drawText(px.data(), 24, font::height, 0, 0, 24, "口", 1), 2 * font::width);
  int right = 0;
  for (int y = 0; y < font::height; ++y) {
    for (int x = font::width; x < 2 * font::width; ++x) right += px[static_cast<size_t>(y * 24 + x)] == 1;
  }
  EXPECT_GT(right, 0);
}

TEST(MenuPopup, PlacedInsideThePointersMonitor) {
  // Two monitors side by side, the right one lower and shorter.
  const std::vector<area> monitors = {{0, 0, 1920, 1080}, {1920, 200, 1280, 720}};
  const area screen{0, 0, 3200, 1080};
  struct {
    const char* name;
    int x, y;
    std::pair<int, int> want;
  } rows[] = {
      {"room beside the pointer", 100, 100, {100, 100}},
      {"the left monitor's right edge: flipped left, not across", 1900, 100, {1750, 100}},
      {"the left monitor's bottom: flipped up", 100, 1070, {100, 930}},
      {"the right monitor's top edge: flipped left only", 3190, 210, {3040, 210}},
      {"the right monitor's bottom", 2000, 910, {2000, 770}},
      {"under no monitor: the screen", 2000, 50, {2000, 50}},
  };
  for (const auto& r : rows) EXPECT_EQ(placePopup(r.x, r.y, 150, 140, monitors, screen), r.want) << r.name;
  EXPECT_EQ(placePopup(1900, 100, 150, 140, {}, screen), std::make_pair(1900, 100)) << "no RandR: the screen";
}

TEST(MenuPopup, ScaleInWholeSteps) {
  struct {
    const char* resources;
    int want;
  } rows[] = {
      {"Xft.dpi:\t96\nXft.antialias:\t1\n", 1},
      {"Xcursor.size:\t48\nXft.dpi:\t192\n", 2},
      {"Xft.dpi: 144\n", 1},  // one and a half: text stays crisp at 1
      {"Xft.dpi: 168", 2},
      {"Xft.dpi:\t288\n", 3},
      {"Xft.dpi:\t9999\n", 4},
      {"Xft.antialias:\t1\n", 0},  // not said: the slot decides
      {"Xft.dpi:\tbig\n", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(resourceScale(r.resources), r.want) << r.resources;
  EXPECT_EQ(scaledUp({1, 2, 3, 4}, 2, 2, 2),
            (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST(MenuPopup, KeyboardSkipsWhatCannotBeChosen) {
  EXPECT_EQ(nextEntry(notResponding, std::nullopt, 1), std::optional<size_t>(3));
  EXPECT_EQ(nextEntry(notResponding, 3, 1), std::optional<size_t>(4));
  EXPECT_EQ(nextEntry(notResponding, 4, 1), std::optional<size_t>(3));  // wraps
  EXPECT_EQ(nextEntry(notResponding, std::nullopt, -1), std::optional<size_t>(4));
  EXPECT_EQ(nextEntry(notResponding, 3, -1), std::optional<size_t>(4));
  EXPECT_EQ(nextEntry({{itemStatus, "x", false, false}}, std::nullopt, 1), std::nullopt);
  EXPECT_EQ(nextEntry({}, std::nullopt, 1), std::nullopt);
}

TEST(MenuPopup, PaintsStatesAndText) {
  const popupLayout l = layOut(notResponding);
  const auto px = paintPopup(l, notResponding, 4);
  const auto at = [&](int x, int y) { return px[static_cast<size_t>(y * l.width + x)]; };
  EXPECT_EQ(at(0, 0), 0x7F7F7Fu);                        // frame
  EXPECT_EQ(at(l.width - 3, l.rowTop[4] + 1), 0x3465A4u);  // the lit row
  const auto count = [&](size_t row, uint32_t colour) {
    int n = 0;
    for (int y = l.rowTop[row]; y < l.rowTop[row + 1]; ++y) {
      for (int x = 0; x < l.width; ++x) n += at(x, y) == colour;
    }
    return n;
  };
  EXPECT_GT(count(0, 0x9A9A9A), 20);  // greyed text
  EXPECT_GT(count(3, 0x1E1E1E), 20);  // plain text
  EXPECT_GT(count(4, 0xFFFFFF), 10);  // lit text
}

TEST(Font, GlyphsAndReplacement) {
  int ink = 0;
  for (uint8_t row : font::glyphOf(U'A')) ink += __builtin_popcount(row);
  EXPECT_GT(ink, 10);
  for (char32_t c : {U'é', U'ß', U'Ł', U'ő', U'ж', U'€', U'—'}) {
    EXPECT_NE(&font::glyphOf(c)[0], &font::glyphOf(0xFFFD)[0]) << static_cast<uint32_t>(c);
  }
  // What the font lacks is drawn as the replacement character, visibly.
  EXPECT_EQ(&font::glyphOf(U'中')[0], &font::glyphOf(0xFFFD)[0]);
  int replacementInk = 0;
  for (uint8_t row : font::glyphOf(0xFFFD)) replacementInk += __builtin_popcount(row);
  EXPECT_GT(replacementInk, 10);
  // Clipped to the buffer and to maxX; invalid UTF-8 advances a cell a byte.
  std::vector<uint32_t> buf(20 * 13, 0);
  EXPECT_EQ(font::drawText(buf.data(), 20, 13, 0, 0, 12, "ab\xff", 7), 12);
  for (int y = 0; y < 13; ++y) {
    for (int x = 12; x < 20; ++x) EXPECT_EQ(buf[static_cast<size_t>(y * 20 + x)], 0u);
  }
}

}  // namespace
}  // namespace mossgrove
