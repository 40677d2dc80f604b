// mossgrove-tray: the game's tray icon, menu and notifications.
#include <string>
#include <vector>

#include "common/exit_line.h"
#include "tray/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mossgrove::runStatingExit(args, mossgrove::runTray);
}
