/* How long one frame's event loop of the client library takes while a helper
   writes as fast as it can, and how many events it yields: a fake dock
   writing "ready notify" (no events) and a fake tray writing commands. */
#define MOSSGROVE_IMPLEMENTATION
#include "mossgrove.h"

#include "fake_helpers.h"

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}


enum { FRAMES = 200 };

int main(void) {
  char dir[] = "/tmp/mossgrove-flood.XXXXXX";
  int round;
  if (!mkdtemp(dir)) return 1;
  fake_helper(dir, "mossgrove-dock", "exec yes 'ready notify' 2>/dev/null");
  fake_helper(dir, "mossgrove-tray", "exec yes 'command open_panel' 2>/dev/null");
  setenv("MOSSGROVE_HELPERS_DIR", dir, 1);
  for (round = 0; round < 2; round++) {
    mg_dock *d = round == 0 ? mg_dock_start(MG_EDGE_BOTTOM, 40, 0, 0, 100, 100) : NULL;
    mg_tray *t = round == 1 ? mg_tray_start(NULL) : NULL;
    double ms[FRAMES];
    long most = 0;
    int i;
    for (i = 0; i < FRAMES; i++) {
      mg_event ev;
      long n = 0;
      struct pollfd p;
      double start;
      p.fd = d ? mg_dock_fd(d) : mg_tray_fd(t);
      p.events = POLLIN;
      poll(&p, 1, 1000);
      start = now_ms();
      while (d ? mg_dock_next_event(d, &ev) : mg_tray_next_event(t, &ev)) n++;
      ms[i] = now_ms() - start;
      if (n > most) most = n;
    }
    qsort(ms, FRAMES, sizeof ms[0], cmp);
    printf("%s: one frame's loop over %d frames: median %.2f ms, max %.2f ms; at most %ld events a frame\n",
           d ? "dock writing 'ready notify'" : "tray writing commands", FRAMES, ms[FRAMES / 2], ms[FRAMES - 1], most);
    mg_dock_stop(d);
    mg_tray_stop(t);
  }
  return remove_fakes(dir);
}
