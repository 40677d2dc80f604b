// Measures how fast the session loop takes a flood of game lines: a million
// heartbeats (and a tooltip now and then) through a pipe, ending with "exit".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/session_fakes.h"
#include "tray/session.h"

using namespace mossgrove;

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  int in[2], ctx[2];
  if (pipe(in) != 0 || pipe(ctx) != 0) return 1;
  recordingTray t;
  t.keepViews = false;
  recordingGame g;
  session s(titled("Keepers of Mossgrove"), g, t, STDOUT_FILENO, [] { return result<>{}; });
  std::thread writer([&] {
    std::string chunk;
    for (long i = 0; i < lines; ++i) chunk += i % 10000 == 0 ? "tooltip Day " + std::to_string(i) + "\n" : "heartbeat\n";
    chunk += "exit\n";
    for (size_t off = 0; off < chunk.size();) {
      ssize_t n = write(in[1], chunk.data() + off, chunk.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  });
  auto start = std::chrono::steady_clock::now();
  const int code = exitFor(s.run(ctx[0], in[0]));
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.join();
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%ld lines in %.3f s: %.0f lines/s, %zu tray updates, exit %d, max RSS %ld KiB\n", lines, secs,
              static_cast<double>(lines) / secs, t.updateCount, code, ru.ru_maxrss);
  return code;
}
