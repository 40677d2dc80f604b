// mossgrove-tray: the game's tray icon, menu and notifications.
#include <string>
#include <vector>

#include "tray/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mossgrove::runTray(args);
}
