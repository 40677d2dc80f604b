/* mossgrove.h: the game's side of mossgrove-tray and mossgrove-dock, in one file.

   A single-file C library (C99 or C++), driven from the game's own loop: no
   threads, no signal handlers, no change to the game's signal dispositions.

   USE
     In exactly one C or C++ file (C99 or later, or C++; before or after the
     file's other headers, whatever feature macros it chose):

       #define MOSSGROVE_IMPLEMENTATION
       #include "mossgrove.h"

     (or link the static library libmossgrove-client.a instead). Options,
     defined before that include: MOSSGROVE_BACKOFF_MS, the first restart's
     wait (1000).

     Everywhere else include it plainly. The implementation needs Linux 5.3
     or later (older kernels: each helper's end is looked for every 10 ms)
     and glibc (the version: the README's table of what each part needs); it
     defines _GNU_SOURCE for itself when it comes first in its file.

   A TRAY ICON
     mg_tray_config cfg = {0};
     cfg.title = "Keepers of Mossgrove";       // NULL: the tray's own default
     mg_tray *tray = mg_tray_start(&cfg);      // game_pid 0: this process;
                                               // relaunch NULL: this command line
     each frame:  mg_tray_heartbeat(tray);     // at most one line a second goes out
     any time:    mg_tray_tooltip(tray, "Level 3"), mg_tray_strip(tray, 1),
                  mg_tray_notify(tray, "Relic found", "The old grove remembers.")
     at the end:  mg_tray_stop(tray);          // the icon goes; the handle is freed

   A BAND ALONG A MONITOR EDGE
     mg_dock *dock = mg_dock_start(MG_EDGE_BOTTOM, 40, x, y, w, h);
     the window moved to another monitor:  mg_dock_move(dock, x, y, w, h);
     at the end:                           mg_dock_stop(dock);
     x, y, w, h are the monitor's bounds in the desktop's layout (SDL:
     SDL_GetDisplayBounds; on Wayland these are logical coordinates).

   EVENTS
     mg_tray_fd and mg_dock_fd give a descriptor to add to the game's own
     poll or epoll set (readable: call next_event); or simply call
     mg_tray_next_event / mg_dock_next_event once a frame until it returns 0.
     Neither ever blocks.

       mg_event ev;
       while (mg_tray_next_event(tray, &ev)) {
         if (ev.type == MG_EVENT_COMMAND && ev.command == MG_COMMAND_QUIT) ...
         printf("tray %s\n", mg_event_text(&ev, buf, sizeof buf));
       }

   WHAT HAPPENS WHEN A HELPER ENDS
     exit 1 or killed    MG_EVENT_ENDED with restart_ms > 0, then after 1, 2,
                         4, 8, 16 s MG_EVENT_RESTARTED; at most 5 restarts in
                         10 minutes, then an MG_EVENT_ENDED with restart_ms 0
     exit 2              MG_EVENT_ENDED (a bug: wrong arguments), no restart
     exit 3              MG_EVENT_UNSUPPORTED once: this desktop cannot show it
     exit 0              MG_EVENT_ENDED: the user closed the icon, or the
                         session ended
     Whatever happens, the game goes on: every call accepts a handle whose
     helper is gone, and a NULL handle.

   FINDING THE HELPERS
     The configuration's helpers_dir when set (for a game run by an
     interpreter: LOVE, mono, java, python), else $MOSSGROVE_HELPERS_DIR,
     then the directory of the game's executable, then PATH.

   WRITES
     Lines go out through a non-blocking socket with MSG_NOSIGNAL: a helper
     that stops reading costs the game nothing but dropped lines, never a
     block or a SIGPIPE. Tabs, line feeds and other control characters in
     texts become spaces, so no text can break a line.

   STOPPING
     mg_tray_stop sends "exit" (the icon goes cleanly; after a quit command,
     SIGTERM, as the tray then only waits for the game to end), mg_dock_stop
     ends the dock's input (the band is released); each waits up to a second,
     then kills, and always reaps its helper (waitid on that helper only).

   THE GAME'S PROCESS
     SIGCHLD may be default, ignored or the game's own (even reaping every
     child): a helper's end is its pidfd's, its status read with waitid or,
     when the game's set-up took it, from the pidfd's record (Linux 6.15)
     or the helper's own last line ("exited N"; none: SIGKILL). A
     fork()ed child lets go of the helpers; before exec()ing itself the game
     calls both stop functions. Descriptors the game closed are never
     touched again (their identity is looked at when a call fails and at
     most every 100 ms). An idle frame is one epoll_wait per helper. One
     frame's next_event loop reads at most 64 KiB. mossgrove-client(3) says
     more. */
#ifndef MOSSGROVE_H
#define MOSSGROVE_H

#include <stddef.h>

/* This header's version; mg_version() gives the library's at run time. */
#define MOSSGROVE_VERSION_MAJOR 0
#define MOSSGROVE_VERSION_MINOR 4
#define MOSSGROVE_VERSION_PATCH 0
#define MOSSGROVE_VERSION \
  (MOSSGROVE_VERSION_MAJOR * 10000 + MOSSGROVE_VERSION_MINOR * 100 + MOSSGROVE_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* THE ABI (libmossgrove-client.so.1): for as long as the soname's number
   stays, functions, enum values and the fields below keep their names,
   values and places. New enum values come after the last; new fields of the
   two configurations take the place of reserved ones, and zero in them means
   what it meant before; mg_event keeps its size. Every enum is an int. */

typedef struct mg_tray mg_tray;
typedef struct mg_dock mg_dock;

typedef enum mg_edge { MG_EDGE_BOTTOM = 0, MG_EDGE_TOP = 1 } mg_edge;

typedef enum mg_event_type {
  MG_EVENT_NONE = 0,
  MG_EVENT_READY = 1,      /* the tray's icon is in place */
  MG_EVENT_COMMAND = 2,    /* the user chose something: command, text */
  MG_EVENT_BAND = 3,       /* the dock's band is in place: x, y, w, h */
  MG_EVENT_ENDED = 4,      /* the helper ended: exit_code, text, restart_ms */
  MG_EVENT_RESTARTED = 5,  /* a new helper runs in place of the one that ended */
  MG_EVENT_UNSUPPORTED = 6, /* this desktop cannot show it: text says why */
  MG_EVENT_ICON_SHOWN = 7,  /* a tray host took the icon */
  MG_EVENT_ICON_HIDDEN = 8, /* no tray host (now): the tray runs on, its
                               notifications still reach the player */
  MG_EVENT_NOTIFICATIONS_UNAVAILABLE = 9 /* once: no notification server, or
                               one the sandbox hides; text says why */
} mg_event_type;

typedef enum mg_command {
  MG_COMMAND_UNKNOWN = 0, /* a name this header does not know yet: see text */
  MG_COMMAND_OPEN_PANEL = 1,
  MG_COMMAND_OPEN_SETTINGS = 2,
  MG_COMMAND_TOGGLE_STRIP = 3,
  MG_COMMAND_RESET_POSITION = 4,
  MG_COMMAND_OPEN_NOTIFICATION = 5,
  MG_COMMAND_QUIT = 6,
  MG_COMMAND_ENTRY = 7 /* an entry of the game's own (mg_tray_config.entries): its ID in text */
} mg_command;

/* 288 bytes everywhere; offsets 0, 4, 8, 12, 16, 20, 24, 28 and 32. */
typedef struct mg_event {
  mg_event_type type;
  mg_command command; /* MG_EVENT_COMMAND */
  int x, y, w, h;     /* MG_EVENT_BAND */
  int exit_code;      /* MG_EVENT_ENDED: the exit code, or -N for signal N,
                         or 127 when the helper could not be started */
  int restart_ms;     /* MG_EVENT_ENDED: > 0 when a restart follows */
  char text[256];     /* the command's name; the helper's error message.
                         After the name's NUL, the click's activation token
                         (mg_event_token) */
} mg_event;

/* Zero it, then set what differs from the defaults. With 8-byte pointers
   the offsets are 0, 8, 16, 24, 32, 36, 40, 48, 56, 64 and the size 72;
   with 4-byte ones 0, 4, 8, 12, 16, 20, 24, 28, 32, 36 and 40. */
typedef struct mg_tray_config {
  const char *title;           /* the game's name; NULL: the tray's default */
  int game_pid;                /* 0: the calling process */
  const char *const *relaunch; /* argv (NULL-terminated) that starts the game
                                  again; NULL: this process's own command line */
  const char *helpers_dir;     /* where the helpers are; NULL: the search
                                  order under FINDING THE HELPERS */
  unsigned int flags;          /* MG_TRAY_* below, or 0 */
  unsigned int reserved0;      /* 0 */
  const char *const *labels;   /* NULL, or NULL-terminated "NAME=TEXT": the
                                  game's own words for the tray's, NAME one of
                                  mossgrove-tray(1)'s --label-* and --text-*
                                  flags without the dashes ("label-quit=Leave");
                                  other names are ignored, each with a line
                                  on standard error. Without them the
                                  tray speaks the player's language */
  const char *const *entries;  /* NULL, or NULL-terminated "ID=LABEL": up to 8
                                  menu entries of the game's own, ID of a-z,
                                  0-9 and _; chosen, they come as
                                  MG_COMMAND_ENTRY with the ID in text */
  const char *hide;            /* NULL, or the fixed entries the game does not
                                  use: "open_settings,reset_position" */
  void *reserved[1];           /* NULL */
} mg_tray_config;

/* mg_tray_config.flags. By default the tray runs on a desktop without a
   tray host (notifications still go out; MG_EVENT_ICON_SHOWN when a host
   appears); with this flag it ends there, as MG_EVENT_UNSUPPORTED. */
#define MG_TRAY_NO_HOST_WAIT 0x1u
/* By default, where no tray host is on the bus but the X11 panel has a
   system tray (i3bar, polybar, tint2, awesome and other XEmbed trays), the
   icon and its menu go there and MG_EVENT_ICON_SHOWN follows; with this
   flag they do not. */
#define MG_TRAY_NO_XEMBED 0x2u
/* By default, on X11 and sway, a click on the icon, on Open adventure panel
   or on a notification brings the game's window forward (the tray asks the
   window manager as a taskbar does, or sway through its socket); with this
   flag the game sees to that itself. */
#define MG_TRAY_NO_RAISE 0x4u

/* Zero it too. Offsets 0, 4, 8, 12, 16, 20, 24 and 24 + pointer size; the
   size 64 with 8-byte pointers, 44 with 4-byte ones. */
typedef struct mg_dock_config {
  mg_edge edge;
  int thickness;           /* pixels */
  int x, y, w, h;          /* the monitor's bounds */
  const char *helpers_dir; /* as the tray's */
  void *reserved[4];       /* NULL */
} mg_dock_config;

/* The library's MOSSGROVE_VERSION, for a binding that loads it at run time. */
int mg_version(void);

/* The tray. Never NULL unless out of memory; a helper that cannot be started
   shows as an MG_EVENT_ENDED. */
mg_tray *mg_tray_start(const mg_tray_config *cfg);
int mg_tray_fd(const mg_tray *t);
int mg_tray_next_event(mg_tray *t, mg_event *ev); /* 1: ev filled; 0: none */
void mg_tray_heartbeat(mg_tray *t);
void mg_tray_tooltip(mg_tray *t, const char *text);
/* Changes the game's own entry ID (given in mg_tray_config.entries): state
   is "enabled", "disabled", "checked", "unchecked", "shown" or "hidden";
   the label, its text. A restarted tray is told again. */
void mg_tray_entry(mg_tray *t, const char *id, const char *state);
void mg_tray_entry_label(mg_tray *t, const char *id, const char *label);
void mg_tray_strip(mg_tray *t, int visible);
void mg_tray_notify(mg_tray *t, const char *title, const char *body);
void mg_tray_stop(mg_tray *t);

/* The dock. The same rules as the tray's (a NULL configuration is a zeroed
   one). mg_dock_start(...) is mg_dock_start_with a configuration of those
   six fields. */
mg_dock *mg_dock_start(mg_edge edge, int thickness, int x, int y, int w, int h);
mg_dock *mg_dock_start_with(const mg_dock_config *cfg);
int mg_dock_fd(const mg_dock *d);
int mg_dock_next_event(mg_dock *d, mg_event *ev);
void mg_dock_move(mg_dock *d, int x, int y, int w, int h); /* no-op when unchanged or empty */
void mg_dock_stop(mg_dock *d);

/* The activation token that came with an MG_EVENT_COMMAND, "" when none
   did (or for another event): the desktop's leave for the game to come
   forward on Wayland (xdg_activation_v1's activate with the game's surface);
   on X11 a startup notification ID. Points into ev. */
const char *mg_event_token(const mg_event *ev);

/* The event as one line ("ready", "command quit", "band 0 1040 1920 40",
   "failed exit 1: ...; restarting in 1s", ...), written into buf. */
const char *mg_event_text(const mg_event *ev, char *buf, size_t size);

#ifdef __cplusplus
}
#endif
#endif /* MOSSGROVE_H */

#ifdef MOSSGROVE_IMPLEMENTATION
#ifndef MOSSGROVE_IMPLEMENTED
#define MOSSGROVE_IMPLEMENTED

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

extern char **environ;

/* The first restart's wait; each later one waits twice as long. */
#ifndef MOSSGROVE_BACKOFF_MS
#define MOSSGROVE_BACKOFF_MS 1000
#endif

/* A file that chose a strict standard (-std=c99) before including this has
   fixed which declarations the system headers show; the implementation
   declares what it needs from them itself then, with Linux's numbers. */
#if !defined(__cplusplus) && defined(__GLIBC__)
#if !defined(__USE_MISC)
long syscall(long number, ...);
#endif
#if !defined(__USE_XOPEN_EXTENDED) && !defined(__USE_XOPEN2K)
ssize_t readlink(const char *restrict path, char *restrict buf, size_t size);
#endif
#if !defined(__USE_POSIX)
int kill(pid_t pid, int sig);
int sigprocmask(int how, const sigset_t *restrict set, sigset_t *restrict old);
#endif
#if !defined(__USE_POSIX199309)
int clock_gettime(clockid_t clock, struct timespec *ts);
#endif
#if !defined(__USE_GNU)
int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);
#endif
#if !defined(__siginfo_t_defined)
#include <bits/types/siginfo_t.h>
#endif
#endif
#if !defined(O_CLOEXEC) || !defined(MAP_ANONYMOUS) || !defined(SIG_SETMASK)
#if defined(__mips__) || defined(__alpha__) || defined(__hppa__) || defined(__sparc__)
#error "on this machine, define MOSSGROVE_IMPLEMENTATION in a file compiled with -std=gnu99 or later"
#endif
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 02000000
#endif
#ifndef F_DUPFD_CLOEXEC
#define F_DUPFD_CLOEXEC 1030
#endif
#ifndef MAP_ANONYMOUS
#define MAP_ANONYMOUS 0x20
#endif
#ifndef MAP_STACK
#define MAP_STACK 0x20000
#endif
#ifndef SIG_SETMASK
#define SIG_SETMASK 2
#endif
#ifndef CLOCK_MONOTONIC
#define CLOCK_MONOTONIC 1
#endif
#ifndef PATH_MAX
#define PATH_MAX 4096
#endif
#ifndef NSIG
#define NSIG _NSIG
#endif
#ifndef CLONE_VM
#define CLONE_VM 0x00000100
#endif
#ifndef CLONE_VFORK
#define CLONE_VFORK 0x00004000
#endif
#ifndef WEXITED
#define WEXITED 4
#endif
#ifndef P_PID
#define P_PID 1
#endif
#define MG__CLD_EXITED 1
#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef __WALL
#define __WALL 0x40000000
#endif
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

enum {
  MG__QUEUE = 16,
  MG__LINE = 4096,
  MG__OUT = 65536,
  MG__RESTARTS = 5,
  MG__FRAME_BYTES = 65536 /* read from a helper between two calls that return 0 */
};
#define MG__RESTART_WINDOW_MS (10 * 60 * 1000)
#define MG__STOP_MS 1000

/* What makes a descriptor the one the library made: a game that closes it
   and gets the number back for a file of its own must not see the library
   read, write or close that file. Anonymous inodes (epoll, timerfd, pidfd)
   share one inode on many kernels; their link text tells them apart. */
typedef struct mg__fd {
  int fd;
  dev_t dev;
  ino_t ino;
  char link[48];
} mg__fd;

typedef struct mg__helper {
  const char *name; /* "mossgrove-tray" or "mossgrove-dock" */
  char **argv;      /* argv[0] is the resolved program; owned */
  mg__fd ep, timer;
  mg__fd sock, pidfd; /* fd -1 when none */
  pid_t pid;          /* 0 when none */
  int eof;            /* the socket said end of file */
  int gone;           /* the process has ended; its lines are being drained */
  int gone_code;      /* its exit code or -signal, when gone_known */
  int gone_known;
  int said_code;      /* the exit code its last line stated, when said */
  int said;
  size_t gone_bytes;  /* read since it ended */
  int lost;           /* the game closed the socket: the helper is ended and restarted */
  int waiting;        /* a restart is due at restart_at */
  int64_t restart_at, recheck_at;
  int64_t restarts[MG__RESTARTS];
  int unsupported;
  int quit_asked; /* the tray said "command quit" and reads no more */
  char token[192]; /* an activation token for the command line that follows */
  int forked;     /* this is a forked copy of the game: the helpers are not ours */
  size_t frame_bytes;
  int settled;       /* the last frame left nothing to do but wait */
  int64_t check_at;  /* when the descriptors' identity is looked at next */
  int64_t armed_due; /* what the timer is set to */
  char in[MG__LINE];
  size_t in_len;
  int in_skip; /* dropping the rest of an over-long line */
  char out[MG__OUT];
  size_t out_len;
  int out_armed;
  char err[256]; /* the last error line's message */
  char err_kind; /* 'f' failed, 'u' unsupported, 0 none */
  mg_event queue[MG__QUEUE];
  int qhead, qlen;
  /* a dock moved away from, releasing its band */
  pid_t old_pid;
  mg__fd old_pidfd;
  int64_t old_deadline;
  struct mg__helper *next_live; /* every helper of this process, for fork */
} mg__helper;

/* What the game set of one of its entries, told again to a new tray. */
typedef struct mg__entry {
  char id[65];
  char label[256];
  char enabled, checked, shown; /* the last state line's: "", or its word's first letter */
} mg__entry;

struct mg_tray {
  mg__helper h;
  int64_t last_heartbeat;
  int strip_visible, strip_sent;
  char tooltip[1024];
  int tooltip_set;
  mg__entry entries[8];
  int entry_count;
};

struct mg_dock {
  mg__helper h;
  int edge, thickness;
  int x, y, w, h_;
};

/* Off in tests that show what happens on kernels without it. */
static int mg__pidfd_exit_info = 1;

static int64_t mg__now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* ---- descriptors ---- */

static void mg__fd_none(mg__fd *f) {
  memset(f, 0, sizeof *f);
  f->fd = -1;
}

/* Takes fd as the library's own (or none, when fd < 0). */
static void mg__fd_own(mg__fd *f, int fd) {
  struct stat st;
  char proc[40];
  ssize_t n;
  mg__fd_none(f);
  if (fd < 0) return;
  f->fd = fd;
  if (fstat(fd, &st) == 0) {
    f->dev = st.st_dev;
    f->ino = st.st_ino;
  }
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  n = readlink(proc, f->link, sizeof f->link - 1);
  f->link[n > 0 ? n : 0] = 0;
}

/* Whether the descriptor is still the one the library made: the same
   inode, and for anonymous ones the same kind. */
static int mg__fd_ok(const mg__fd *f) {
  struct stat st;
  char proc[40], link[sizeof f->link];
  ssize_t n;
  if (f->fd < 0 || fstat(f->fd, &st) != 0) return 0;
  if (st.st_dev != f->dev || st.st_ino != f->ino) return 0;
  if (!f->link[0]) return 1; /* no /proc: the inode is all there is */
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", f->fd);
  n = readlink(proc, link, sizeof link - 1);
  if (n < 0) return 1;
  link[n] = 0;
  return strcmp(link, f->link) == 0;
}

/* The same inode: one call, where a socket's inode is its own. */
static int mg__fd_same_inode(const mg__fd *f) {
  struct stat st;
  return f->fd >= 0 && fstat(f->fd, &st) == 0 && st.st_dev == f->dev && st.st_ino == f->ino;
}

/* Closes the descriptor if it is still the library's; forgets it anyway. */
static void mg__fd_close(mg__fd *f) {
  if (f->fd >= 0 && mg__fd_ok(f)) close(f->fd);
  mg__fd_none(f);
}

static char *mg__strdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

/* Copies s into dst (size n), every control character made a space. */
static void mg__clean(char *dst, size_t n, const char *s) {
  size_t i = 0;
  if (!s) s = "";
  for (; s[i] && i + 1 < n; i++) {
    unsigned char c = (unsigned char)s[i];
    dst[i] = (char)(c < 0x20 || c == 0x7f ? ' ' : c);
  }
  dst[i] = 0;
}

static int mg__pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return (int)syscall(SYS_pidfd_open, pid, 0);
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

/* ---- fork ---- */

static mg__helper *mg__live;

/* In a forked copy of the game the helpers' sockets would keep their input
   open after the game's end; the copy lets go of everything. Nothing leaves
   the epoll set, which is the parent's too. */
static void mg__after_fork_child(void) {
  mg__helper *h;
  for (h = mg__live; h; h = h->next_live) {
    mg__fd_close(&h->sock);
    mg__fd_close(&h->pidfd);
    mg__fd_close(&h->old_pidfd);
    mg__fd_close(&h->ep);
    mg__fd_close(&h->timer);
    h->forked = 1;
    h->pid = h->old_pid = 0;
    h->waiting = 0;
    h->qlen = 0;
  }
}

static void mg__link(mg__helper *h) {
  static int registered;
  if (!registered) registered = pthread_atfork(NULL, NULL, mg__after_fork_child) == 0;
  h->next_live = mg__live;
  mg__live = h;
}

static void mg__unlink(mg__helper *h) {
  mg__helper **p;
  for (p = &mg__live; *p; p = &(*p)->next_live) {
    if (*p == h) {
      *p = h->next_live;
      return;
    }
  }
}

/* ---- events and timers ---- */

static void mg__push(mg__helper *h, const mg_event *ev) {
  if (h->qlen == MG__QUEUE) return; /* never: readers stop short of a full queue */
  h->queue[(h->qhead + h->qlen) % MG__QUEUE] = *ev;
  h->qlen++;
}

static void mg__push_simple(mg__helper *h, mg_event_type type) {
  mg_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = type;
  mg__push(h, &ev);
}

static void mg__epoll(mg__helper *h, int op, const mg__fd *f, unsigned events) {
  struct epoll_event e;
  if (f->fd < 0 || h->ep.fd < 0) return;
  memset(&e, 0, sizeof e);
  e.events = events;
  e.data.fd = f->fd;
  epoll_ctl(h->ep.fd, op, f->fd, op == EPOLL_CTL_DEL ? NULL : &e);
}

/* Stops watching the descriptor and closes it if it is still the library's. */
static void mg__drop(mg__helper *h, mg__fd *f) {
  mg__epoll(h, EPOLL_CTL_DEL, f, 0);
  mg__fd_close(f);
}

/* Arms the timer for the earliest of the deadlines that are set. */
static void mg__arm(mg__helper *h) {
  int64_t due = 0;
  struct itimerspec its;
  if (h->timer.fd < 0) return;
  if (h->waiting) due = h->restart_at;
  if (h->recheck_at && (!due || h->recheck_at < due)) due = h->recheck_at;
  if (h->old_pid && h->old_pidfd.fd < 0) {
    int64_t soon = mg__now_ms() + 20; /* no pidfd: look again soon */
    if (!due || soon < due) due = soon;
  }
  if (h->old_pid && (!due || h->old_deadline < due)) due = h->old_deadline;
  if (due && due < 1) due = 1;
  if (due == h->armed_due) return; /* set already: no call */
  h->armed_due = due;
  memset(&its, 0, sizeof its);
  if (due) {
    its.it_value.tv_sec = (time_t)(due / 1000);
    its.it_value.tv_nsec = (long)(due % 1000) * 1000000L;
  }
  timerfd_settime(h->timer.fd, TFD_TIMER_ABSTIME, &its, NULL);
}

/* The epoll and timer descriptors, made anew when the game has closed them:
   the game then takes the new one from mg_tray_fd or mg_dock_fd. */
static int mg__open_wait(mg__helper *h) {
  mg__fd_own(&h->ep, epoll_create1(EPOLL_CLOEXEC));
  mg__fd_own(&h->timer, timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (h->ep.fd < 0 || h->timer.fd < 0) {
    mg__fd_close(&h->ep);
    mg__fd_close(&h->timer);
    return -1;
  }
  mg__epoll(h, EPOLL_CTL_ADD, &h->timer, EPOLLIN);
  if (!h->eof) mg__epoll(h, EPOLL_CTL_ADD, &h->sock, EPOLLIN | (h->out_armed ? EPOLLOUT : 0u));
  mg__epoll(h, EPOLL_CTL_ADD, &h->pidfd, EPOLLIN);
  mg__epoll(h, EPOLL_CTL_ADD, &h->old_pidfd, EPOLLIN);
  h->armed_due = -1; /* a new timer: set it whatever it was */
  mg__arm(h);
  return 0;
}

/* Lets go of every descriptor the game has closed behind the library's back;
   a lost socket ends the helper, to be started again with a new one. */
static void mg__check_fds(mg__helper *h) {
  if (h->forked) return;
  if (h->sock.fd >= 0 && !mg__fd_ok(&h->sock)) {
    mg__fd_none(&h->sock);
    h->lost = 1;
    h->out_len = 0;
    h->settled = 0;
    if (h->pid && !h->gone) kill(h->pid, SIGKILL);
  }
  if (h->pidfd.fd >= 0 && !mg__fd_ok(&h->pidfd)) {
    mg__fd_none(&h->pidfd);
    h->settled = 0;
  }
  if (h->old_pidfd.fd >= 0 && !mg__fd_ok(&h->old_pidfd)) {
    mg__fd_none(&h->old_pidfd);
    h->settled = 0;
  }
  if (!mg__fd_ok(&h->ep) || !mg__fd_ok(&h->timer)) {
    mg__fd_close(&h->ep);
    mg__fd_close(&h->timer);
    mg__open_wait(h);
    h->settled = 0;
  }
}

/* Between frames that find something to do (which look at every
   descriptor before using it), what the game may have closed is looked at
   every 100 ms, in two calls: the socket's inode, and whether the epoll
   object still holds the library's timer (anonymous inodes share one
   inode; a MOD of what it does not hold fails). Meanwhile a descriptor the
   game closed is one epoll no longer reports, or a call that fails. */
static void mg__check_due(mg__helper *h) {
  int64_t now = mg__now_ms();
  struct epoll_event e;
  if (h->forked || now < h->check_at) return;
  h->check_at = now + 100;
  memset(&e, 0, sizeof e);
  e.events = EPOLLIN;
  e.data.fd = h->timer.fd;
  if ((h->sock.fd >= 0 && !mg__fd_same_inode(&h->sock)) || h->ep.fd < 0 || h->timer.fd < 0 ||
      epoll_ctl(h->ep.fd, EPOLL_CTL_MOD, h->timer.fd, &e) != 0) {
    mg__check_fds(h);
  }
}

/* ---- finding and starting ---- */

/* This process's executable into path (PATH_MAX bytes); 0 when unknown. */
static int mg__self_exe(char *path) {
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  return 1;
}

/* The program: in the configured directory (there or nowhere: a wrong one
   should fail loudly), else $MOSSGROVE_HELPERS_DIR, beside the executable,
   then PATH. */
static char *mg__find(const char *name, const char *configured) {
  char path[PATH_MAX];
  const char *dir = getenv("MOSSGROVE_HELPERS_DIR");
  if (configured && *configured) {
    snprintf(path, sizeof path, "%s/%s", configured, name);
    return mg__strdup(path);
  }
  if (dir && *dir) {
    snprintf(path, sizeof path, "%s/%s", dir, name);
    if (access(path, X_OK) == 0) return mg__strdup(path);
  }
  if (mg__self_exe(path)) {
    char *slash = strrchr(path, '/');
    if (slash && (size_t)(slash - path) + 1 + strlen(name) < sizeof path) {
      strcpy(slash + 1, name);
      if (access(path, X_OK) == 0) return mg__strdup(path);
    }
  }
  return mg__strdup(name); /* looked up on PATH when started */
}

static int mg__init(mg__helper *h, const char *name) {
  memset(h, 0, sizeof *h);
  h->name = name;
  mg__fd_none(&h->sock);
  mg__fd_none(&h->pidfd);
  mg__fd_none(&h->old_pidfd);
  mg__fd_none(&h->ep);
  mg__fd_none(&h->timer);
  if (mg__open_wait(h) != 0) return -1;
  mg__link(h);
  return 0;
}

static void mg__ended(mg__helper *h, int code, const char *why);

/* What the child needs to start the helper; it shares the game's memory
   until exec, and writes err there when exec fails. */
typedef struct mg__start {
  const char *path;
  char **argv;
  int fd;       /* the helper's end of the socket, above 2 */
  int err;
  sigset_t none;
} mg__start;

/* The child of mg__clone: system calls only, no allocation, nothing that
   takes a lock, since the game's memory is still its own. Signals stay
   blocked until every disposition is the default again, so none of the
   game's handlers can run here. */
static int mg__child(void *arg) {
  mg__start *s = (mg__start *)arg;
  int sig;
  for (sig = 1; sig < NSIG; sig++) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  /* A session of its own, so that a terminal's ^C reaches the game, which
     then stops it. */
  setsid();
  if (dup2(s->fd, 0) < 0 || dup2(s->fd, 1) < 0) {
    s->err = errno;
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &s->none, NULL);
  execve(s->path, s->argv, environ);
  s->err = errno;
  _exit(127);
}

/* The program's path: as it is when it has a slash, else found on PATH. */
static int mg__resolve(const char *name, char *path) {
  const char *p = getenv("PATH"), *end;
  if (strchr(name, '/')) {
    snprintf(path, PATH_MAX, "%s", name);
    return 0;
  }
  for (p = p && *p ? p : "/usr/local/bin:/usr/bin:/bin"; *p; p = *end ? end + 1 : end) {
    size_t n;
    end = strchr(p, ':');
    if (!end) end = p + strlen(p);
    n = (size_t)(end - p);
    if (n + 2 + strlen(name) > PATH_MAX) continue;
    memcpy(path, n ? p : ".", n ? n : 1);
    snprintf(path + (n ? n : 1), PATH_MAX - (n ? n : 1), "/%s", name);
    if (access(path, X_OK) == 0) return 0;
  }
  return ENOENT;
}

/* Starts the helper as a vfork()ed child that gets its pidfd from the same
   clone() call: a helper that ends at once, with SIGCHLD ignored, cannot
   take its status with it before the library holds it. Kernels before 5.2
   have no CLONE_PIDFD (refused, or ignored): the pidfd is then opened
   afterwards. Returns 0 or an errno value. */
static int mg__clone(mg__helper *h, int fd, pid_t *pid, int *pidfd) {
  enum { STACK = 64 * 1024 };
  char path[PATH_MAX];
  mg__start s;
  sigset_t all, old;
  char *stack;
  int rc = mg__resolve(h->argv[0], path);
  if (rc != 0) return rc;
  memset(&s, 0, sizeof s);
  s.path = path;
  s.argv = h->argv;
  s.fd = fd;
  memset(&s.none, 0, sizeof s.none);
  stack = (char *)mmap(NULL, STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  memset(&all, 0xff, sizeof all);
  /* The calling thread's mask alone, as pthread_sigmask, which glibc before
     2.34 keeps in libpthread. */
  sigprocmask(SIG_SETMASK, &all, &old);
  *pidfd = -1;
  *pid = clone(mg__child, stack + STACK, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &s, pidfd);
  if (*pid < 0 && errno == EINVAL) {
    *pid = clone(mg__child, stack + STACK, CLONE_VM | CLONE_VFORK | SIGCHLD, &s, NULL);
  }
  rc = *pid < 0 ? errno : 0;
  if (*pid > 0 && *pidfd < 0) *pidfd = mg__pidfd_open(*pid);
  sigprocmask(SIG_SETMASK, &old, NULL);
  munmap(stack, STACK);
  if (rc == 0 && s.err != 0) { /* it could not exec: reap what is left */
    siginfo_t si;
    rc = s.err;
    while (syscall(SYS_waitid, P_PID, *pid, &si, WEXITED | __WALL, NULL) < 0 && errno == EINTR) {
    }
    if (*pidfd >= 0) close(*pidfd);
    *pidfd = -1;
  }
  return rc;
}

/* Starts the helper with one end of a socket pair as its standard input and
   output; its standard error stays the game's. */
static int mg__spawn(mg__helper *h) {
  int sv[2], rc, pidfd = -1;
  pid_t pid = 0;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return errno;
  if (sv[1] <= 2) { /* the game closed a standard stream: stay above them */
    int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, 3);
    rc = errno;
    close(sv[1]);
    sv[1] = moved;
    if (moved < 0) {
      close(sv[0]);
      return rc;
    }
  }
  rc = mg__clone(h, sv[1], &pid, &pidfd);
  close(sv[1]);
  if (rc != 0) {
    close(sv[0]);
    return rc;
  }
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  mg__fd_own(&h->sock, sv[0]);
  mg__fd_own(&h->pidfd, pidfd);
  h->pid = pid;
  h->eof = h->gone = h->gone_known = h->lost = h->said = 0;
  h->settled = 0;
  h->gone_bytes = 0;
  h->in_len = 0;
  h->in_skip = 0;
  h->out_len = 0;
  h->out_armed = 0;
  h->err[0] = 0;
  h->err_kind = 0;
  h->quit_asked = 0;
  h->token[0] = 0;
  mg__epoll(h, EPOLL_CTL_ADD, &h->sock, EPOLLIN);
  mg__epoll(h, EPOLL_CTL_ADD, &h->pidfd, EPOLLIN);
  return 0;
}

/* Starts the helper or reports why it could not be. */
static void mg__launch(mg__helper *h) {
  int rc = mg__spawn(h);
  if (rc != 0) {
    char why[200];
    snprintf(why, sizeof why, "cannot start %s: %s", h->name, strerror(rc));
    mg__ended(h, 127, why);
  }
}

/* ---- lines ---- */

/* Sends what waits in the output buffer, as far as the helper takes it. */
static void mg__flush(mg__helper *h) {
  while (h->sock.fd >= 0 && h->out_len > 0) {
    ssize_t n = send(h->sock.fd, h->out, h->out_len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF || errno == ENOTSOCK) h->check_at = 0; /* the game closed it */
      if (errno != EAGAIN && errno != EWOULDBLOCK) h->out_len = 0; /* it went away */
      break;
    }
    memmove(h->out, h->out + n, h->out_len - (size_t)n);
    h->out_len -= (size_t)n;
  }
  if (h->sock.fd >= 0 && !h->eof && (h->out_len > 0) != h->out_armed) {
    h->out_armed = h->out_len > 0;
    mg__epoll(h, EPOLL_CTL_MOD, &h->sock, EPOLLIN | (h->out_armed ? EPOLLOUT : 0u));
  }
}

/* Queues one whole line, or drops it when the helper is not keeping up. */
static void mg__send(mg__helper *h, const char *line) {
  size_t n = strlen(line);
  if (h->sock.fd < 0 || h->gone || h->out_len + n > sizeof h->out) return;
  if (!mg__fd_same_inode(&h->sock)) { /* never a line into a file of the game's */
    mg__check_fds(h);
    return;
  }
  memcpy(h->out + h->out_len, line, n);
  h->out_len += n;
  mg__flush(h);
}

/* The game's own entry of that ID, if it gave one. */
static mg__entry *mg__own_entry(mg_tray *t, const char *id) {
  int i;
  for (i = 0; i < t->entry_count; i++) {
    if (strcmp(t->entries[i].id, id) == 0) return &t->entries[i];
  }
  return NULL;
}

static mg_command mg__command(const char *name) {
  static const char *const names[] = {"",       "open_panel",        "open_settings", "toggle_strip",
                                      "reset_position", "open_notification", "quit"};
  int i;
  for (i = 1; i < (int)(sizeof names / sizeof names[0]); i++) {
    if (strcmp(name, names[i]) == 0) return (mg_command)i;
  }
  return MG_COMMAND_UNKNOWN;
}

/* One line from the helper; only the lines its own kind writes count. */
static void mg__line(mg__helper *h, const char *line) {
  mg_event ev;
  int tray = strcmp(h->name, "mossgrove-tray") == 0;
  char token[sizeof h->token];
  /* A token belongs to the line right after it only. */
  memcpy(token, h->token, sizeof token);
  h->token[0] = 0;
  memset(&ev, 0, sizeof ev);
  if (tray && strcmp(line, "ready notify") == 0) {
    ev.type = MG_EVENT_READY;
  } else if (tray && strcmp(line, "icon shown") == 0) {
    ev.type = MG_EVENT_ICON_SHOWN;
  } else if (tray && strcmp(line, "icon hidden") == 0) {
    ev.type = MG_EVENT_ICON_HIDDEN;
  } else if (tray && strncmp(line, "icon unavailable ", 17) == 0) {
    ev.type = MG_EVENT_UNSUPPORTED; /* the bus refuses the icon; the tray runs on for notifications */
    mg__clean(ev.text, sizeof ev.text, line + 17);
  } else if (tray && strncmp(line, "notifications unavailable ", 26) == 0) {
    ev.type = MG_EVENT_NOTIFICATIONS_UNAVAILABLE;
    mg__clean(ev.text, sizeof ev.text, line + 26);
  } else if (tray && strncmp(line, "activation-token ", 17) == 0) {
    /* One that cannot be kept whole is none. */
    if (strlen(line + 17) < sizeof h->token) mg__clean(h->token, sizeof h->token, line + 17);
    return;
  } else if (tray && strncmp(line, "command ", 8) == 0) {
    size_t name;
    ev.type = MG_EVENT_COMMAND;
    mg__clean(ev.text, sizeof ev.text, line + 8);
    ev.command = mg__command(ev.text);
    if (ev.command == MG_COMMAND_QUIT) h->quit_asked = 1;
    name = strlen(ev.text);
    if (token[0] && name + 1 + strlen(token) < sizeof ev.text) memcpy(ev.text + name + 1, token, strlen(token));
  } else if (!tray && sscanf(line, "band %d %d %d %d", &ev.x, &ev.y, &ev.w, &ev.h) == 4) {
    ev.type = MG_EVENT_BAND;
  } else if (strncmp(line, "exited ", 7) == 0 && strlen(line) <= 11 &&
             ((line[7] >= '0' && line[7] <= '9') || (line[7] == '-' && line[8] >= '1' && line[8] <= '9'))) {
    h->said = 1; /* its last line, asked for by --exit-line: a code, or -signal */
    h->said_code = atoi(line + 7);
    return;
  } else if (strncmp(line, "error failed ", 13) == 0 || strncmp(line, "error unsupported ", 18) == 0) {
    h->err_kind = line[6];
    mg__clean(h->err, sizeof h->err, strchr(line + 6, ' ') + 1);
    return;
  } else {
    return;
  }
  mg__push(h, &ev);
}

/* Reads the helper's lines while the queue has room and this frame's share
   lasts; 1 when everything written so far has been read. Lines already in
   the buffer come first: the socket may have nothing new to say. */
static int mg__read(mg__helper *h) {
  for (;;) {
    char *nl;
    size_t room;
    ssize_t n;
    while (h->qlen < MG__QUEUE - 1 && (nl = (char *)memchr(h->in, '\n', h->in_len)) != NULL) {
      size_t len = (size_t)(nl - h->in);
      *nl = 0;
      if (len > 0 && h->in[len - 1] == '\r') h->in[len - 1] = 0;
      if (!h->in_skip) mg__line(h, h->in);
      h->in_skip = 0;
      memmove(h->in, nl + 1, h->in_len - len - 1);
      h->in_len -= len + 1;
    }
    if (h->in_len == sizeof h->in) { /* no line is this long: drop it */
      h->in_len = 0;
      h->in_skip = 1;
    }
    if (h->sock.fd < 0 || h->eof) return 1;
    if (h->qlen >= MG__QUEUE - 1 || h->frame_bytes >= MG__FRAME_BYTES) return 0;
    room = sizeof h->in - h->in_len;
    if (room > MG__FRAME_BYTES - h->frame_bytes) room = MG__FRAME_BYTES - h->frame_bytes;
    n = recv(h->sock.fd, h->in + h->in_len, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
    if (n <= 0) {
      h->eof = 1;
      mg__epoll(h, EPOLL_CTL_DEL, &h->sock, 0);
      continue;
    }
    h->frame_bytes += (size_t)n;
    if (h->gone) h->gone_bytes += (size_t)n;
    h->in_len += (size_t)n;
  }
}

/* ---- ends ---- */

/* The pidfd's record of how the process ended (Linux 6.15), kept even when
   someone else reaped it. */
struct mg__pidfd_info {
  uint64_t mask, cgroupid;
  uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  int32_t exit_code;
};
#define MG__PIDFD_GET_INFO _IOWR(0xFF, 11, struct mg__pidfd_info)
#define MG__PIDFD_INFO_EXIT (1ull << 3)

/* Whether the helper has ended: 0 not yet; 1 ended, *code its exit code or
   -signal; 2 ended, but another waiter in the game took its status. */
static int mg__wait(pid_t pid, const mg__fd *pidfd, int block, int *code) {
  siginfo_t si;
  int r, how = WEXITED | __WALL | (block ? 0 : WNOHANG);
  int by_fd = pidfd->fd >= 0 && mg__fd_ok(pidfd);
  memset(&si, 0, sizeof si);
  for (;;) {
    r = (int)(by_fd ? syscall(SYS_waitid, P_PIDFD, pidfd->fd, &si, how, NULL)
                    : syscall(SYS_waitid, P_PID, pid, &si, how, NULL));
    if (r == 0 || (errno != EINTR && !(errno == EINVAL && by_fd))) break;
    if (errno == EINVAL) by_fd = 0; /* a kernel before 5.4: by process id */
  }
  if (r == 0) {
    if (si.si_pid == 0) return 0;
    *code = si.si_code == MG__CLD_EXITED ? si.si_status : -si.si_status;
    return 1;
  }
  if (by_fd && mg__pidfd_exit_info) {
    struct mg__pidfd_info info;
    memset(&info, 0, sizeof info);
    info.mask = MG__PIDFD_INFO_EXIT;
    if (ioctl(pidfd->fd, MG__PIDFD_GET_INFO, &info) == 0 && (info.mask & MG__PIDFD_INFO_EXIT)) {
      *code = WIFSIGNALED(info.exit_code) ? -WTERMSIG(info.exit_code) : WEXITSTATUS(info.exit_code);
      return 1;
    }
  }
  return 2;
}

static void mg__forget_process(mg__helper *h) {
  mg__drop(h, &h->sock);
  mg__drop(h, &h->pidfd);
  h->pid = 0;
  h->gone = 0;
  h->recheck_at = 0;
  h->out_len = 0;
}

/* The helper has ended: what the game is told and what happens next. */
static void mg__ended(mg__helper *h, int code, const char *why) {
  mg_event ev;
  int64_t now = mg__now_ms();
  int i, recent = 0;
  memset(&ev, 0, sizeof ev);
  mg__forget_process(h);
  mg__clean(ev.text, sizeof ev.text, why);
  ev.exit_code = code;
  if (code == 3) {
    h->unsupported = 1;
    ev.type = MG_EVENT_UNSUPPORTED;
    mg__push(h, &ev);
    return;
  }
  ev.type = MG_EVENT_ENDED;
  if (code == 1 || code < 0) {
    for (i = 0; i < MG__RESTARTS; i++) {
      if (h->restarts[i] && now - h->restarts[i] < MG__RESTART_WINDOW_MS) recent++;
    }
    if (recent < MG__RESTARTS) {
      ev.restart_ms = MOSSGROVE_BACKOFF_MS << recent;
      h->waiting = 1;
      h->restart_at = now + ev.restart_ms;
    }
  }
  mg__push(h, &ev);
}

/* Tells the game of an end whose lines have all been read. A status that
   the game's own SIGCHLD set-up took, on a kernel before 6.15, is told by
   the helper's last line, "exited N" (N < 0: signal -N); a helper that
   ended without it was killed by SIGKILL, the one signal it cannot state. */
static void mg__report_end(mg__helper *h) {
  char why[300];
  int code = h->gone_code;
  if (h->lost) {
    mg__ended(h, -SIGKILL, "the game closed its descriptor");
    return;
  }
  if (!h->gone_known) {
    h->gone_code = code = h->said ? h->said_code : -SIGKILL;
    h->gone_known = 1;
  }
  if (code < 0) {
    snprintf(why, sizeof why, "killed by signal %d", -code);
    mg__ended(h, code, why);
  } else {
    mg__ended(h, code, h->err);
  }
}

/* Looks whether the helper's process has ended; once it has and its lines
   are read (or a frame's worth more arrived from a process it left behind),
   the end is reported. A helper that outlives its input is no concern. */
static void mg__reap(mg__helper *h, int drained) {
  if (!h->pid) return;
  if (!h->gone) {
    int code = 0, r = mg__wait(h->pid, &h->pidfd, 0, &code);
    if (r == 0) {
      if (h->pidfd.fd < 0) h->recheck_at = mg__now_ms() + 10;
      return;
    }
    h->gone = 1;
    h->gone_known = r == 1;
    h->gone_code = code;
    h->gone_bytes = 0;
    mg__drop(h, &h->pidfd);
    h->recheck_at = 0;
    drained = mg__read(h);
  }
  if (h->qlen == 0 && (drained || h->eof || h->sock.fd < 0 || h->gone_bytes >= MG__FRAME_BYTES)) mg__report_end(h);
}

/* Waits for the process to end until the deadline, then kills it; reaps it
   in any case. The pidfd, when there is one, says when it has ended. */
static void mg__finish(pid_t pid, const mg__fd *pidfd, int64_t deadline) {
  int code;
  for (;;) {
    struct pollfd p;
    int64_t left = deadline - mg__now_ms();
    if (mg__wait(pid, pidfd, 0, &code) != 0) return;
    if (left <= 0) break;
    p.fd = pidfd->fd;
    p.events = POLLIN;
    p.revents = 0;
    poll(&p, 1, (int)(pidfd->fd >= 0 ? left : (left < 5 ? left : 5)));
  }
  kill(pid, SIGKILL);
  mg__wait(pid, pidfd, 1, &code);
}

/* Reaps a dock that was moved away from, once it has released its band, or
   at its deadline (now, when told to finish) kills it. */
static void mg__reap_old(mg__helper *h, int finish) {
  int code;
  if (!h->old_pid) return;
  if (finish || mg__now_ms() >= h->old_deadline) {
    mg__finish(h->old_pid, &h->old_pidfd, h->old_deadline);
  } else if (mg__wait(h->old_pid, &h->old_pidfd, 0, &code) == 0) {
    return;
  }
  mg__drop(h, &h->old_pidfd);
  h->old_pid = 0;
}

static void mg__restarted(mg__helper *h, void (*replay)(mg__helper *)) {
  int i, oldest = 0;
  int64_t now = mg__now_ms();
  h->waiting = 0;
  for (i = 1; i < MG__RESTARTS; i++) {
    if (h->restarts[i] < h->restarts[oldest]) oldest = i;
  }
  h->restarts[oldest] = now;
  mg__launch(h);
  if (!h->pid) return;
  mg__push_simple(h, MG_EVENT_RESTARTED);
  if (replay) replay(h);
}

/* 1 when the last frame left nothing to do and nothing has happened since:
   a frame's one system call. */
static int mg__quiet(mg__helper *h) {
  struct epoll_event e[4];
  int n;
  if (!h->settled || h->ep.fd < 0) return 0;
  n = epoll_wait(h->ep.fd, e, 4, 0);
  if (n == 0) return 1;
  if (n < 0) h->check_at = 0; /* not our epoll object any more */
  h->settled = 0;
  return 0;
}

static int mg__next(mg__helper *h, mg_event *ev, void (*replay)(mg__helper *)) {
  uint64_t ticks;
  int drained = 1;
  if (h->forked) return 0;
  if (h->qlen > 0) goto pop; /* queued events need no descriptor */
  mg__check_due(h);
  if (mg__quiet(h)) {
    h->frame_bytes = 0;
    return 0;
  }
  mg__check_fds(h); /* something happened: every descriptor is looked at before use */
  while (h->timer.fd >= 0 && read(h->timer.fd, &ticks, sizeof ticks) > 0) {
  }
  mg__flush(h);
  mg__reap_old(h, 0);
  if (h->qlen == 0) {
    drained = mg__read(h);
    if (h->qlen == 0) mg__reap(h, drained);
    if (h->waiting && mg__now_ms() >= h->restart_at && h->qlen == 0) mg__restarted(h, replay);
  }
  mg__arm(h);
  if (h->qlen == 0) {
    h->frame_bytes = 0; /* the game's loop ends here; the next frame reads on */
    h->settled = drained && !h->gone;
    return 0;
  }
pop:
  *ev = h->queue[h->qhead];
  h->qhead = (h->qhead + 1) % MG__QUEUE;
  h->qlen--;
  return 1;
}

/* Ends the helper: stop_line is its way to end by itself; a second later it
   is killed. Always reaped. */
static void mg__stop(mg__helper *h, const char *stop_line) {
  int64_t deadline = mg__now_ms() + MG__STOP_MS;
  mg__check_fds(h);
  if (h->pid) {
    if (stop_line) mg__send(h, stop_line);
    mg__flush(h);
    if (h->sock.fd >= 0) shutdown(h->sock.fd, SHUT_WR);
    /* A tray that asked the game to quit waits for the game's end and reads
       nothing meanwhile; SIGTERM ends it at once, as cleanly as "exit". */
    if (h->quit_asked && !h->gone) kill(h->pid, SIGTERM);
    if (!h->gone) mg__finish(h->pid, &h->pidfd, deadline);
  }
  mg__forget_process(h);
  mg__reap_old(h, 1);
  mg__fd_close(&h->ep);
  mg__fd_close(&h->timer);
  mg__unlink(h);
  {
    char **a;
    for (a = h->argv; a && *a; a++) free(*a);
    free(h->argv);
  }
}

static char **mg__argv(int n) { return (char **)calloc((size_t)n + 1, sizeof(char *)); }

/* ---- the tray ---- */

static void mg__send_tooltip(mg_tray *t) {
  char line[sizeof t->tooltip + 10];
  snprintf(line, sizeof line, "tooltip %s\n", t->tooltip);
  mg__send(&t->h, line);
}

static void mg__send_strip(mg_tray *t) { mg__send(&t->h, t->strip_visible ? "strip visible\n" : "strip hidden\n"); }

/* The entry's state words, in pairs; a state is kept as its word's first
   letter, which tells the two of a pair apart. */
static const char *const mg__entry_words[] = {"enabled", "disabled", "checked", "unchecked", "shown", "hidden"};

static char *mg__entry_state(mg__entry *e, int pair) { return pair == 0 ? &e->enabled : pair == 1 ? &e->checked : &e->shown; }

/* What the game changed of its entries, as lines. */
static void mg__send_entries(mg_tray *t) {
  char line[400];
  int i, w;
  for (i = 0; i < t->entry_count; i++) {
    mg__entry *e = &t->entries[i];
    if (e->label[0]) {
      snprintf(line, sizeof line, "entry %s label %s\n", e->id, e->label);
      mg__send(&t->h, line);
    }
    for (w = 0; w < 6; w++) {
      if (*mg__entry_state(e, w / 2) != mg__entry_words[w][0]) continue;
      snprintf(line, sizeof line, "entry %s %s\n", e->id, mg__entry_words[w]);
      mg__send(&t->h, line);
    }
  }
}

/* A restarted tray is told again what the old one knew. */
static void mg__tray_replay(mg__helper *h) {
  mg_tray *t = (mg_tray *)(void *)h;
  t->last_heartbeat = 0;
  mg_tray_heartbeat(t);
  if (t->tooltip_set) mg__send_tooltip(t);
  if (t->strip_sent) mg__send_strip(t);
  mg__send_entries(t);
}

/* This process's own command line, NUL-separated in *len bytes, read whole
   however long it is; NULL when it cannot be read. */
static char *mg__self_cmdline(size_t *len) {
  size_t cap = 4096, n = 0;
  char *buf = (char *)malloc(cap + 1);
  ssize_t r = -1; /* 0 once the whole file is read */
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  while (buf && fd >= 0) {
    if (n == cap) {
      char *bigger = (char *)realloc(buf, cap * 2 + 1);
      if (!bigger) {
        r = -1;
        break;
      }
      buf = bigger;
      cap *= 2;
    }
    r = read(fd, buf + n, cap - n);
    if (r > 0) {
      n += (size_t)r;
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  if (fd >= 0) close(fd);
  if (r != 0) {
    free(buf);
    return NULL;
  }
  buf[n] = 0;
  *len = n;
  return buf;
}

/* Puts this process's executable and its arguments (cmdline, len bytes) into
   argv from at on. */
static void mg__self_argv(char **argv, int at, const char *cmdline, size_t len) {
  char exe[PATH_MAX];
  size_t off;
  if (!cmdline || len == 0 || !mg__self_exe(exe)) return;
  argv[at++] = mg__strdup(exe);
  for (off = strlen(cmdline) + 1; off < len; off += strlen(cmdline + off) + 1) argv[at++] = mg__strdup(cmdline + off);
}

/* ---- the ABI ---- */

/* The layout bindings rely on (THE ABI, above): a change fails the build. */
#define MG__CHECK(name, cond) typedef char mg__check_##name[(cond) ? 1 : -1]
#define MG__P sizeof(void *)
MG__CHECK(event, sizeof(mg_event) == 288 && offsetof(mg_event, x) == 8 && offsetof(mg_event, h) == 20 &&
                     offsetof(mg_event, restart_ms) == 28 && offsetof(mg_event, text) == 32);
MG__CHECK(enums, sizeof(mg_event_type) == sizeof(int) && sizeof(mg_command) == sizeof(int) &&
                     sizeof(mg_edge) == sizeof(int));
MG__CHECK(tray, offsetof(mg_tray_config, game_pid) == MG__P && offsetof(mg_tray_config, relaunch) == 2 * MG__P &&
                    offsetof(mg_tray_config, helpers_dir) == 3 * MG__P &&
                    offsetof(mg_tray_config, flags) == 4 * MG__P &&
                    offsetof(mg_tray_config, labels) == 4 * MG__P + 8 &&
                    offsetof(mg_tray_config, reserved) == 7 * MG__P + 8 &&
                    sizeof(mg_tray_config) == 8 * MG__P + 8);
MG__CHECK(dock, offsetof(mg_dock_config, h) == 20 && offsetof(mg_dock_config, helpers_dir) == 24 &&
                    offsetof(mg_dock_config, reserved) == 24 + MG__P && sizeof(mg_dock_config) == 24 + 5 * MG__P);
#undef MG__P
#undef MG__CHECK

int mg_version(void) { return MOSSGROVE_VERSION; }

/* The names of mossgrove-tray's --label-* and --text-* flags: only these
   are passed on. */
static const char *const mg__label_names[] = {
    "label-open-panel", "label-settings", "label-show-strip", "label-hide-strip",
    "label-reset-position", "label-restart", "label-quit", "label-close",
    "label-not-responding", "text-not-responding", "text-stopped", "label-notification-open"};

static int mg__label_known(const char *label, size_t len) {
  size_t i;
  if (!len || label[len] != '=') return 0;
  for (i = 0; i < sizeof mg__label_names / sizeof mg__label_names[0]; i++) {
    if (strlen(mg__label_names[i]) == len && strncmp(label, mg__label_names[i], len) == 0) return 1;
  }
  return 0;
}

mg_tray *mg_tray_start(const mg_tray_config *cfg) {
  mg_tray *t = (mg_tray *)calloc(1, sizeof *t);
  mg_tray_config none;
  char pid[24], *self = NULL;
  size_t self_len = 0;
  int n = 0, max;
  const char *const *r;
  if (!t) return NULL;
  if (mg__init(&t->h, "mossgrove-tray") != 0) {
    free(t);
    return NULL;
  }
  memset(&none, 0, sizeof none);
  if (!cfg) cfg = &none;
  for (r = cfg->relaunch; r && *r; r++) n++;
  for (r = cfg->labels; r && *r; r++) n += 2;
  for (r = cfg->entries; r && *r; r++) n += 2;
  if (!cfg->relaunch && (self = mg__self_cmdline(&self_len)) != NULL) {
    size_t i;
    for (i = 0; i < self_len; i++) n += self[i] == 0;
  }
  max = 14 + n;
  t->h.argv = mg__argv(max);
  if (!t->h.argv) {
    free(self);
    mg__stop(&t->h, NULL);
    free(t);
    return NULL;
  }
  snprintf(pid, sizeof pid, "%d", cfg->game_pid > 0 ? cfg->game_pid : (int)getpid());
  n = 0;
  t->h.argv[n++] = mg__find("mossgrove-tray", cfg->helpers_dir);
  t->h.argv[n++] = mg__strdup("--exit-line");
  t->h.argv[n++] = mg__strdup("--game-pid");
  t->h.argv[n++] = mg__strdup(pid);
  if (!(cfg->flags & MG_TRAY_NO_HOST_WAIT)) t->h.argv[n++] = mg__strdup("--wait-for-host");
  if (!(cfg->flags & MG_TRAY_NO_XEMBED)) t->h.argv[n++] = mg__strdup("--xembed");
  t->h.argv[n++] = mg__strdup("--report-unavailable");
  t->h.argv[n++] = mg__strdup("--activation-token");
  if (!(cfg->flags & MG_TRAY_NO_RAISE)) t->h.argv[n++] = mg__strdup("--raise-game");
  if (cfg->title) {
    t->h.argv[n++] = mg__strdup("--title");
    t->h.argv[n++] = mg__strdup(cfg->title);
  }
  for (r = cfg->labels; r && *r; r++) {
    const char *eq = strchr(*r, '=');
    size_t len = eq ? (size_t)(eq - *r) : 0;
    char *flag;
    if (!mg__label_known(*r, len)) {
      /* A tray given a flag it does not know would end at once (exit 2),
         and the player would lose the icon for the whole run. */
      fprintf(stderr, "mossgrove-client: ignoring the label \"%.*s\": not a name this library knows\n",
              (int)(eq ? len : strlen(*r)), *r);
      continue;
    }
    flag = (char *)malloc(len + 3);
    if (flag) snprintf(flag, len + 3, "--%.*s", (int)len, *r);
    t->h.argv[n++] = flag;
    t->h.argv[n++] = mg__strdup(eq + 1);
  }
  for (r = cfg->entries; r && *r; r++) {
    const char *eq = strchr(*r, '=');
    t->h.argv[n++] = mg__strdup("--entry");
    t->h.argv[n++] = mg__strdup(*r);
    if (eq && t->entry_count < 8 && (size_t)(eq - *r) < sizeof t->entries[0].id) {
      memcpy(t->entries[t->entry_count].id, *r, (size_t)(eq - *r));
      t->entry_count++;
    }
  }
  if (cfg->hide && *cfg->hide) {
    t->h.argv[n++] = mg__strdup("--hide");
    t->h.argv[n++] = mg__strdup(cfg->hide);
  }
  t->h.argv[n++] = mg__strdup("--");
  if (cfg->relaunch) {
    for (r = cfg->relaunch; *r; r++) t->h.argv[n++] = mg__strdup(*r);
  } else {
    mg__self_argv(t->h.argv, n, self, self_len);
    free(self);
  }
  t->strip_visible = 1;
  mg__launch(&t->h);
  return t;
}

int mg_tray_fd(const mg_tray *t) { return t ? t->h.ep.fd : -1; }

int mg_tray_next_event(mg_tray *t, mg_event *ev) {
  if (!t || !mg__next(&t->h, ev, mg__tray_replay)) return 0;
  /* A name the tray was given as the game's own entry. */
  if (ev->type == MG_EVENT_COMMAND && ev->command == MG_COMMAND_UNKNOWN && mg__own_entry(t, ev->text)) {
    ev->command = MG_COMMAND_ENTRY;
  }
  return 1;
}

void mg_tray_heartbeat(mg_tray *t) {
  int64_t now;
  if (!t || t->h.sock.fd < 0) return;
  now = mg__now_ms();
  if (t->last_heartbeat && now - t->last_heartbeat < 1000) return;
  t->last_heartbeat = now;
  mg__send(&t->h, "heartbeat\n");
}

void mg_tray_tooltip(mg_tray *t, const char *text) {
  if (!t) return;
  mg__clean(t->tooltip, sizeof t->tooltip, text);
  t->tooltip_set = 1;
  mg__send_tooltip(t);
}

void mg_tray_entry(mg_tray *t, const char *id, const char *state) {
  mg__entry *e;
  char line[400];
  int w;
  if (!t || !id || !state || !(e = mg__own_entry(t, id))) return;
  for (w = 0; w < 6 && strcmp(state, mg__entry_words[w]) != 0; w++) {
  }
  if (w == 6) return;
  *mg__entry_state(e, w / 2) = mg__entry_words[w][0];
  snprintf(line, sizeof line, "entry %s %s\n", e->id, mg__entry_words[w]);
  mg__send(&t->h, line);
}

void mg_tray_entry_label(mg_tray *t, const char *id, const char *label) {
  mg__entry *e;
  char line[400];
  if (!t || !id || !label || !(e = mg__own_entry(t, id))) return;
  mg__clean(e->label, sizeof e->label, label);
  if (!e->label[0]) return;
  snprintf(line, sizeof line, "entry %s label %s\n", e->id, e->label);
  mg__send(&t->h, line);
}

void mg_tray_strip(mg_tray *t, int visible) {
  if (!t) return;
  t->strip_visible = visible != 0;
  t->strip_sent = 1;
  mg__send_strip(t);
}

void mg_tray_notify(mg_tray *t, const char *title, const char *body) {
  char a[512], b[1536], line[2100];
  if (!t) return;
  mg__clean(a, sizeof a, title);
  mg__clean(b, sizeof b, body);
  snprintf(line, sizeof line, "notify %s\t%s\n", a, b);
  mg__send(&t->h, line);
}

void mg_tray_stop(mg_tray *t) {
  if (!t) return;
  mg__stop(&t->h, "exit\n");
  free(t);
}

/* ---- the dock ---- */

static void mg__dock_args(mg_dock *d) {
  char buf[80];
  free(d->h.argv[5]);
  free(d->h.argv[7]);
  snprintf(buf, sizeof buf, "%d", d->thickness);
  d->h.argv[5] = mg__strdup(buf);
  snprintf(buf, sizeof buf, "%d,%d,%d,%d", d->x, d->y, d->w, d->h_);
  d->h.argv[7] = mg__strdup(buf);
}

mg_dock *mg_dock_start_with(const mg_dock_config *cfg) {
  mg_dock *d = (mg_dock *)calloc(1, sizeof *d);
  mg_dock_config none;
  if (!d) return NULL;
  memset(&none, 0, sizeof none);
  if (!cfg) cfg = &none; /* as the tray's: every field its zero */
  if (mg__init(&d->h, "mossgrove-dock") != 0 || !(d->h.argv = mg__argv(8))) {
    mg__stop(&d->h, NULL);
    free(d);
    return NULL;
  }
  d->edge = cfg->edge;
  d->thickness = cfg->thickness;
  d->x = cfg->x, d->y = cfg->y, d->w = cfg->w, d->h_ = cfg->h;
  d->h.argv[0] = mg__find("mossgrove-dock", cfg->helpers_dir);
  d->h.argv[1] = mg__strdup("--exit-line");
  d->h.argv[2] = mg__strdup("--edge");
  d->h.argv[3] = mg__strdup(cfg->edge == MG_EDGE_TOP ? "top" : "bottom");
  d->h.argv[4] = mg__strdup("--thickness");
  d->h.argv[6] = mg__strdup("--monitor");
  mg__dock_args(d);
  mg__launch(&d->h);
  return d;
}

mg_dock *mg_dock_start(mg_edge edge, int thickness, int x, int y, int w, int h) {
  mg_dock_config cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.edge = edge;
  cfg.thickness = thickness;
  cfg.x = x, cfg.y = y, cfg.w = w, cfg.h = h;
  return mg_dock_start_with(&cfg);
}

int mg_dock_fd(const mg_dock *d) { return d ? d->h.ep.fd : -1; }

int mg_dock_next_event(mg_dock *d, mg_event *ev) { return d ? mg__next(&d->h, ev, NULL) : 0; }

void mg_dock_move(mg_dock *d, int x, int y, int w, int h) {
  mg__helper *hp;
  if (!d || d->h.forked || (d->x == x && d->y == y && d->w == w && d->h_ == h)) return;
  if (w <= 0 || h <= 0) return; /* no monitor (a window between two): the band stays */
  hp = &d->h;
  d->x = x, d->y = y, d->w = w, d->h_ = h;
  mg__dock_args(d);
  if (hp->unsupported) return;
  mg__check_fds(hp);
  if (hp->pid && !hp->gone) {
    /* The old dock releases its band when its input ends; it is reaped
       later, or killed if it takes longer than a second. */
    if (hp->old_pid) { /* a third band within a second: the oldest goes now */
      hp->old_deadline = mg__now_ms();
      mg__reap_old(hp, 1);
    }
    hp->old_pid = hp->pid;
    hp->old_pidfd = hp->pidfd; /* it stays watched until the old one is reaped */
    hp->old_deadline = mg__now_ms() + MG__STOP_MS;
    mg__fd_none(&hp->pidfd);
    mg__forget_process(hp);
    mg__launch(hp);
  } else if (!hp->waiting) {
    mg__launch(hp); /* it had ended for good; a new monitor is a new try */
  }
  mg__arm(hp);
}

void mg_dock_stop(mg_dock *d) {
  if (!d) return;
  mg__stop(&d->h, NULL);
  free(d);
}

const char *mg_event_token(const mg_event *ev) {
  size_t name;
  if (!ev || ev->type != MG_EVENT_COMMAND || ev->text[sizeof ev->text - 1] != 0) return "";
  /* Ends within the text: its last byte is a NUL, whoever filled it. */
  name = strlen(ev->text);
  return name + 1 < sizeof ev->text ? ev->text + name + 1 : "";
}

const char *mg_event_text(const mg_event *ev, char *buf, size_t size) {
  size_t n = size;
  if (!buf || n == 0) return "";
  switch (ev->type) {
  case MG_EVENT_READY: snprintf(buf, n, "ready"); break;
  case MG_EVENT_COMMAND: snprintf(buf, n, "command %s", ev->text); break;
  case MG_EVENT_BAND: snprintf(buf, n, "band %d %d %d %d", ev->x, ev->y, ev->w, ev->h); break;
  case MG_EVENT_RESTARTED: snprintf(buf, n, "restarted"); break;
  case MG_EVENT_ICON_SHOWN: snprintf(buf, n, "icon shown"); break;
  case MG_EVENT_ICON_HIDDEN: snprintf(buf, n, "icon hidden"); break;
  case MG_EVENT_UNSUPPORTED: snprintf(buf, n, "unsupported %s", ev->text); break;
  case MG_EVENT_NOTIFICATIONS_UNAVAILABLE: snprintf(buf, n, "notifications unavailable %s", ev->text); break;
  case MG_EVENT_ENDED:
    if (ev->exit_code == 0) {
      snprintf(buf, n, "ended");
    } else {
      char how[40];
      if (ev->exit_code < 0)
        snprintf(how, sizeof how, "signal %d", -ev->exit_code);
      else
        snprintf(how, sizeof how, "exit %d", ev->exit_code);
      if (ev->restart_ms > 0)
        snprintf(buf, n, "failed %s: %s; restarting in %gs", how, ev->text, ev->restart_ms / 1000.0);
      else if (ev->exit_code == 1 || ev->exit_code < 0)
        snprintf(buf, n, "failed %s: %s; gave up after 5 restarts in 10 minutes", how, ev->text);
      else if (ev->exit_code == 2)
        snprintf(buf, n, "failed %s: %s; a bug (wrong arguments), not restarting", how, ev->text);
      else
        snprintf(buf, n, "failed %s: %s; not restarting", how, ev->text);
    }
    break;
  default: snprintf(buf, n, "none"); break;
  }
  return buf;
}

#ifdef __cplusplus
}
#endif
#endif /* MOSSGROVE_IMPLEMENTED */
#endif /* MOSSGROVE_IMPLEMENTATION */
