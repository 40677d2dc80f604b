// The tray program's entry: command line, start-up and exit codes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "tray/model.h"
#include "tray/texts.h"

namespace mossgrove {

struct trayConfig {
  int64_t gamePID = 0;
  std::string title;
  std::vector<std::string> relaunch;
  bool waitForHost = false;
  bool xembed = false;
  bool reportUnavailable = false;
  bool activationTokens = false;  // "activation-token TOKEN" before its command
  bool raiseGame = false;         // on X11, the game's window forward on a click
  // The player's language, with the labels the game gave over it.
  texts words;
  std::vector<ownEntry> own;     // the game's own entries
  std::vector<itemID> hidden;    // the fixed controls it does not use
};

// Problems and the usage listing go to errOut; the error is returned.
result<trayConfig> parseTrayArgs(std::span<const std::string> args, std::string& errOut);

// The whole program; gives the exit code.
int runTray(std::span<const std::string> args);

}  // namespace mossgrove
