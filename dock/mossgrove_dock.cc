// mossgrove-dock: reserves a band along a monitor edge for the game.
#include <string>
#include <vector>

#include "common/exit_line.h"
#include "dock/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mossgrove::runStatingExit(args, mossgrove::dock::run);
}
