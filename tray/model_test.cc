// The three views of the menu model, and item lookup.
#include "tray/model.h"

#include <gtest/gtest.h>

namespace mossgrove {
namespace {

// Renders a whole view as one line, so that a test can compare a complete menu in a single
// expectation. Each test fills a model, calls view() and checks either that line or single items
// looked up by id. A view is a value built at the call, so after changing the model a test must
// call view() again. An item is its id, then "s" for a separator or ":" and the label, then its
// check mark if it has one, then "+" if enabled: an enabled, checked entry reads "12:Mute[x]+".
std::string render(const view& v) {
  std::string s = v.tooltip + " |";
  for (const auto& it : v.items) {
    s += ' ';
    s += std::to_string(it.id);
    if (it.separator) {
      s += 's';
    } else {
      s += ':';
      s += it.label;
    }
    if (it.checked) s += *it.checked ? "[x]" : "[ ]";
    if (it.enabled) s += '+';
  }
  return s;
}

// While the game runs, its own tooltip is shown, or the title when it set none. In the other two
// states the title with a sentence replaces it, so "Day 3" must not appear there.
TEST(Model, Views) {
  struct {
    gameState state;
    std::string tooltip;
    bool strip;
    std::string want;
  } cases[] = {
      {gameState::running, "", true,
       "T | 3:Open adventure panel+ 4:Settings+ 5:Hide strip+ 6:Reset strip position+ 7s 8:Restart game+ 9:Quit+"},
      {gameState::running, "Day 3", false,
       "Day 3 | 3:Open adventure panel+ 4:Settings+ 5:Show strip+ 6:Reset strip position+ 7s 8:Restart game+ 9:Quit+"},
      {gameState::notResponding, "Day 3", true,
       "T is not responding | 1:Game is not responding 2s 3:Open adventure panel 4:Settings 5:Hide strip "
       "6:Reset strip position 7s 8:Restart game+ 9:Quit+"},
      {gameState::notResponding, "", false,
       "T is not responding | 1:Game is not responding 2s 3:Open adventure panel 4:Settings 5:Show strip "
       "6:Reset strip position 7s 8:Restart game+ 9:Quit+"},
      {gameState::stopped, "Day 3", true, "T stopped unexpectedly | 8:Restart game+ 10:Close+"},
      {static_cast<gameState>(7), "", true,
       "T | 3:Open adventure panel+ 4:Settings+ 5:Hide strip+ 6:Reset strip position+ 7s 8:Restart game+ 9:Quit+"},
  };
  // The last row casts 7, which is no gameState value, and expects the same menu as a running
  // game.
  for (const auto& c : cases) {
    model m{"T", c.tooltip, c.strip, c.state, {}, {}, {}};
    EXPECT_EQ(render(m.view()), c.want);
  }
}

TEST(Model, ItemLookup) {
  model m{"T", "", true, gameState::running, {}, {}, {}};
  view running = m.view();
  // Ids that are not in the view give an empty optional: 0 is no item, 11 needs an entry of the
  // game's own, and the status line is missing while the game runs.
  EXPECT_FALSE(running.item(0));
  EXPECT_FALSE(running.item(11));
  EXPECT_FALSE(running.item(itemStatus));
  ASSERT_TRUE(running.item(itemToggleStrip));
  EXPECT_EQ(running.item(itemToggleStrip)->label, "Hide strip");
  m.state = gameState::stopped;
  view stopped = m.view();
  EXPECT_FALSE(stopped.item(itemQuit));
  EXPECT_FALSE(stopped.item(itemOpenPanel));
  EXPECT_TRUE(stopped.item(itemClose)->enabled);
}

}  // namespace
}  // namespace mossgrove

namespace mossgrove {
namespace {

// The game's own entries after the controls it keeps, in their states; a
// game that stops answering greys them with the rest.
TEST(Model, OwnEntriesAndHiddenControls) {
  model m{"T", "", true, gameState::running, {}, {}, {}};
  // The visible entries are numbered in order: Pause 11, Mute 12, Open save folder 13. The last of
  // those is disabled and so renders without "+", and the invisible "Secret" does not render.
  m.own = {{"pause", "Pause", true, true, {}}, {"mute", "Mute", true, true, true}, {"saves", "Open save folder", false,
                                                                                   true, {}},
           {"secret", "Secret", true, false, {}}};
  m.hidden = {itemSettings, itemResetPosition};
  EXPECT_EQ(render(m.view()),
            "T | 3:Open adventure panel+ 5:Hide strip+ 11:Pause+ 12:Mute[x]+ 13:Open save folder 7s 8:Restart game+ "
            "9:Quit+");
  m.state = gameState::notResponding;
  // Greying takes away the "+" but keeps the check mark on Mute.
  EXPECT_EQ(render(m.view()),
            "T is not responding | 1:Game is not responding 2s 3:Open adventure panel 5:Hide strip 11:Pause "
            "12:Mute[x] 13:Open save folder 7s 8:Restart game+ 9:Quit+");
  m.state = gameState::running;
  m.own.clear();
  m.hidden = {itemOpenPanel, itemSettings, itemToggleStrip, itemResetPosition};
  EXPECT_EQ(render(m.view()), "T | 8:Restart game+ 9:Quit+") << "no separator above nothing";
}

TEST(Model, InThePlayersLanguage) {
  // Only the words follow the locale; the title "T" stays as given.
  model m{"T", "", true, gameState::notResponding, texts::forLocale("de_DE.UTF-8"), {}, {}};
  view v = m.view();
  EXPECT_EQ(v.tooltip, "T reagiert nicht");
  EXPECT_EQ(v.item(itemStatus)->label, "Spiel reagiert nicht");
  EXPECT_EQ(v.item(itemToggleStrip)->label, "Leiste ausblenden");
  m.state = gameState::stopped;
  v = m.view();
  EXPECT_EQ(v.tooltip, "T wurde unerwartet beendet");
  EXPECT_EQ(v.item(itemClose)->label, "Schließen");
}

}  // namespace
}  // namespace mossgrove
