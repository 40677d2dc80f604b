// The client library reading a helper's output: arbitrary bytes, long lines,
// NUL and control characters among them. Every event it gives is of the
// helper's own kind, a terminated text without control characters, a command whose
// enum matches its text, and its activation token within the text.
#define MOSSGROVE_IMPLEMENTATION
#include "client/mossgrove.h"

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses whose lines these are: each takes only its own.
  const bool tray = size == 0 || (data[0] & 1) == 0;
  mg__helper h;
  FUZZ_REQUIRE(mg__init(&h, tray ? "mossgrove-tray" : "mossgrove-dock") == 0);
  int sv[2];
  FUZZ_REQUIRE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) == 0);
  // Small inputs fit the socket whole; larger ones are cut, which is fine.
  (void)!write(sv[1], data, std::min<size_t>(size, 60000));
  close(sv[1]);
  mg__fd_own(&h.sock, sv[0]);
  mg__epoll(&h, EPOLL_CTL_ADD, &h.sock, EPOLLIN);
  mg_event ev;
  while (mg__next(&h, &ev, nullptr)) {
    FUZZ_REQUIRE(tray ? ev.type == MG_EVENT_READY || ev.type == MG_EVENT_COMMAND || ev.type == MG_EVENT_ICON_SHOWN ||
                            ev.type == MG_EVENT_ICON_HIDDEN || ev.type == MG_EVENT_UNSUPPORTED ||
                            ev.type == MG_EVENT_NOTIFICATIONS_UNAVAILABLE
                      : ev.type == MG_EVENT_BAND);
    const size_t n = strnlen(ev.text, sizeof ev.text);
    FUZZ_REQUIRE(n < sizeof ev.text);
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(ev.text[i]);
      FUZZ_REQUIRE(c >= 0x20 && c != 0x7f);
    }
    if (ev.type == MG_EVENT_COMMAND && ev.command != MG_COMMAND_UNKNOWN) {
      FUZZ_REQUIRE(ev.command == mg__command(ev.text));
    }
    // A command's token lies within the text, clean as the name.
    const char* token = mg_event_token(&ev);
    FUZZ_REQUIRE(token[0] == 0 || (ev.type == MG_EVENT_COMMAND && token > ev.text && token < ev.text + sizeof ev.text));
    for (const char* t = token; *t; ++t) {
      FUZZ_REQUIRE(t < ev.text + sizeof ev.text - 1);
      FUZZ_REQUIRE(static_cast<unsigned char>(*t) >= 0x20 && *t != 0x7f);
    }
    char line[400];
    FUZZ_REQUIRE(std::strlen(mg_event_text(&ev, line, sizeof line)) < sizeof line);
  }
  FUZZ_REQUIRE(h.eof);
  for (size_t i = 0; i < sizeof h.err && h.err[i]; ++i) FUZZ_REQUIRE(static_cast<unsigned char>(h.err[i]) >= 0x20);
  mg__stop(&h, nullptr);
  return 0;
}
