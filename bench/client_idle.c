/* What an idle frame of the client library costs: a game at 60 frames a
   second calls mg_tray_heartbeat and drains mg_tray_next_event (and the
   same for a dock) while both helpers run and say nothing. Prints the
   median CPU time of a frame's calls, less that of an empty measurement
   taken in the same frame (reading the CPU clock is a system call of its
   own); bench/client_idle.sh counts the frames' system calls by running it
   under strace between two getppid() markers. */
#define MOSSGROVE_IMPLEMENTATION
#include "mossgrove.h"

#include "fake_helpers.h"


static int cmp(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return x < y ? -1 : x > y;
}

static int64_t cpu_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Waits up to 10 s for the first event of each helper. */
static int ready(mg_tray *t, mg_dock *d) {
  int got_t = 0, got_d = 0, i;
  mg_event ev;
  for (i = 0; i < 1000 && !(got_t && got_d); i++) {
    while (mg_tray_next_event(t, &ev)) got_t = 1;
    while (mg_dock_next_event(d, &ev)) got_d = 1;
    usleep(10000);
  }
  return got_t && got_d;
}

int main(int argc, char **argv) {
  char dir[] = "/tmp/mossgrove-idle.XXXXXX";
  int frames = argc > 1 ? atoi(argv[1]) : 600, i;
  const struct timespec frame = {0, 16666667};
  int64_t *cost;
  mg_tray *t;
  mg_dock *d;
  mg_event ev;
  if (!mkdtemp(dir)) return 1;
  fake_helper(dir, "mossgrove-tray", "echo ready notify; exec cat > /dev/null");
  fake_helper(dir, "mossgrove-dock", "echo band 0 0 100 40; exec cat > /dev/null");
  setenv("MOSSGROVE_HELPERS_DIR", dir, 1);
  t = mg_tray_start(NULL);
  d = mg_dock_start(MG_EDGE_BOTTOM, 40, 0, 0, 100, 100);
  if (!ready(t, d)) {
    fprintf(stderr, "client_idle: the fake helpers did not start\n");
    return 1;
  }
  cost = (int64_t *)calloc((size_t)frames, sizeof *cost);
  if (!cost) return 1;
  getppid(); /* marker: the frames begin */
  for (i = 0; i < frames; i++) {
    int64_t a = cpu_ns(), b = cpu_ns();
    mg_tray_heartbeat(t);
    mg_dock_move(d, 0, 0, 100, 100); /* unchanged, as a game calls it every frame */
    while (mg_tray_next_event(t, &ev)) {
    }
    while (mg_dock_next_event(d, &ev)) {
    }
    cost[i] = (cpu_ns() - b) - (b - a);
    nanosleep(&frame, NULL);
  }
  getppid(); /* marker: the frames end */
  qsort(cost, (size_t)frames, sizeof *cost, cmp);
  printf("frames %d\ncpu_us_per_frame_median %.2f\ncpu_us_per_frame_per_helper_median %.2f\n", frames,
         (double)cost[frames / 2] / 1000.0, (double)cost[frames / 2] / 2000.0);
  free(cost);
  mg_tray_stop(t);
  mg_dock_stop(d);
  return remove_fakes(dir);
}
