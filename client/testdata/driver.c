/* A game in C for the table of cases that both languages must pass
   (cases.txt): starts one helper, sets the process up as the row says, and
   prints every event as "event TEXT". driver.py does the same in Python. */
/* POSIX but not GNU, and a system header first: the implementation must
   not rely on coming first or on _GNU_SOURCE. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#ifdef DRIVER_SHARED
/* The same game against the shared library as shipped: only the header's
   declarations, and what the implementation would have brought. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "mossgrove.h"
#ifndef __WALL
#define __WALL 0x40000000
#endif
static int64_t mg__now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
#else
#define MOSSGROVE_BACKOFF_MS 20
#define MOSSGROVE_IMPLEMENTATION
#include "mossgrove.h"
#endif

static void reap_everything(int sig) {
  int saved = errno;
  (void)sig;
  while (waitpid(-1, NULL, WNOHANG) > 0) {
  }
  errno = saved;
}

typedef struct game {
  mg_tray *tray;
  mg_dock *dock;
} game;

static int next(game *g, mg_event *ev) {
  return g->tray ? mg_tray_next_event(g->tray, ev) : mg_dock_next_event(g->dock, ev);
}
static int fd(game *g) { return g->tray ? mg_tray_fd(g->tray) : mg_dock_fd(g->dock); }

static int quiet;    /* --last: only the last of the events is printed */
static int reap_all; /* a game that reaps every child, clone ones too (__WALL) */

/* Prints events until n have come; 0 when they did not within 10 s. */
static int events(game *g, int n) {
  char line[400];
  int64_t deadline = mg__now_ms() + 10000;
  mg_event ev;
  while (n > 0 && mg__now_ms() < deadline) {
    struct pollfd p;
    while (reap_all && waitpid(-1, NULL, WNOHANG | __WALL) > 0) {
    }
    while (n > 0 && next(g, &ev)) {
      if (n == 1 || !quiet) printf("event %s\n", mg_event_text(&ev, line, sizeof line));
      n--;
    }
    p.fd = fd(g);
    p.events = POLLIN;
    p.revents = 0;
    poll(&p, 1, 100);
  }
  fflush(stdout);
  return n == 0;
}

/* Three frames of the documented loop against a helper that writes as fast
   as it can: each must end, with a bounded number of events. */
static void frames(game *g) {
  int i;
  for (i = 0; i < 3; i++) {
    mg_event ev;
    long count = 0;
    struct pollfd p;
    p.fd = fd(g);
    p.events = POLLIN;
    p.revents = 0;
    poll(&p, 1, 10000);
    while (next(g, &ev)) count++;
    printf("frame %s\n", count <= 10000 ? "bounded" : "unbounded");
  }
}

int main(int argc, char **argv) {
  game g = {NULL, NULL};
  const char *relaunch[] = {"/bin/true", NULL};
  mg_tray_config cfg;
  mg_dock_config dock;
  const char *helpers_dir = NULL;
  unsigned tray_flags = 0;
  int i, n = 0, fork_after = 0, close_fds = 0, crash = 0, do_exec = 0, do_frames = 0, idle = 0;
  int thickness = 40, move = 0, mx = 0, my = 0, mw = 0, mh = 0;
  int files[20];
  for (i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--sigchld=ignore") == 0) signal(SIGCHLD, SIG_IGN);
    else if (strcmp(argv[i], "--sigchld=reap") == 0) {
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = reap_everything;
      sa.sa_flags = SA_RESTART;
      sigaction(SIGCHLD, &sa, NULL);
    } else if (strcmp(argv[i], "--sigchld=default") == 0) {
    }
#ifndef DRIVER_SHARED
    else if (strcmp(argv[i], "--no-exit-info") == 0) mg__pidfd_exit_info = 0;
#endif
    else if (strcmp(argv[i], "--reap-all") == 0) reap_all = 1;
    else if (strncmp(argv[i], "--thickness=", 12) == 0) thickness = atoi(argv[i] + 12);
    else if (strncmp(argv[i], "--move=", 7) == 0) move = sscanf(argv[i] + 7, "%d,%d,%d,%d", &mx, &my, &mw, &mh) == 4;
    else if (strcmp(argv[i], "--fork") == 0) fork_after = 1;
    else if (strcmp(argv[i], "--crash") == 0) crash = 1;
    else if (strcmp(argv[i], "--close-fds") == 0) close_fds = 1;
    else if (strcmp(argv[i], "--exec") == 0) do_exec = 1;
    else if (strcmp(argv[i], "--frames") == 0) do_frames = 1;
    else if (strcmp(argv[i], "--idle") == 0) idle = 1;
    else if (strcmp(argv[i], "--last") == 0) quiet = 1;
    else if (strcmp(argv[i], "--self") == 0) relaunch[0] = NULL; /* this command line */
    else if (strncmp(argv[i], "--helpers-dir=", 14) == 0) helpers_dir = argv[i] + 14;
    else if (strcmp(argv[i], "--no-host-wait") == 0) tray_flags |= MG_TRAY_NO_HOST_WAIT;
    else if (strcmp(argv[i], "--no-xembed") == 0) tray_flags |= MG_TRAY_NO_XEMBED;
    else if (strncmp(argv[i], "argument-", 9) == 0) {
    }
    else if (strcmp(argv[i], "tray") == 0) {
      memset(&cfg, 0, sizeof cfg);
      cfg.relaunch = relaunch[0] ? relaunch : NULL;
      cfg.helpers_dir = helpers_dir;
      cfg.flags = tray_flags;
      g.tray = mg_tray_start(&cfg);
    } else if (strcmp(argv[i], "dock") == 0) {
      memset(&dock, 0, sizeof dock);
      dock.edge = MG_EDGE_BOTTOM;
      dock.thickness = thickness;
      dock.w = dock.h = 100;
      dock.helpers_dir = helpers_dir;
      g.dock = mg_dock_start_with(&dock);
    }
    else n = atoi(argv[i]);
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (do_frames) {
    frames(&g);
  } else if (fork_after || crash || close_fds || do_exec) {
    if (!events(&g, 1)) return 1;
    if (fork_after && fork() == 0) {
      /* The forked copy lives on, holding whatever it inherited. */
      char path[300];
      FILE *f;
      snprintf(path, sizeof path, "%s/forked", getenv("FAKE_DIR"));
      f = fopen(path, "w");
      fprintf(f, "%d\n", (int)getpid());
      fclose(f);
      freopen("/dev/null", "w", stdout); /* the test reads the game's output to its end */
      sleep(30);
      _exit(0);
    }
    if (fork_after || crash) _exit(0); /* as a crash: nothing stopped */
    if (do_exec) {
      mg_tray_stop(g.tray);
      mg_dock_stop(g.dock);
      execl("/bin/sh", "sh", "-c", "read c < /proc/$$/task/$$/children; echo \"children:$c\"", (char *)NULL);
      return 1;
    }
    /* As some engines do: every descriptor above the standard ones closed,
       the numbers taken again by files of the game's own. */
    for (i = 3; i < 1024; i++) close(i);
    for (i = 0; i < 20; i++) files[i] = open("/dev/null", O_RDONLY);
    events(&g, n - 1);
    mg_tray_stop(g.tray);
    mg_dock_stop(g.dock);
    for (i = 0; i < 20 && fcntl(files[i], F_GETFD) >= 0; i++) {
    }
    printf("game's files %s\n", i == 20 ? "intact" : "closed");
    return 0;
  } else {
    events(&g, n);
    if (move) {
      mg_dock_move(g.dock, mx, my, mw, mh);
      printf("moved\n");
    }
    if (idle) {
      struct pollfd p;
      p.fd = fd(&g);
      p.events = POLLIN;
      p.revents = 0;
      printf("%s\n", poll(&p, 1, 300) > 0 ? "readable" : "idle");
    }
  }
  mg_tray_stop(g.tray);
  mg_dock_stop(g.dock);
  return 0;
}
