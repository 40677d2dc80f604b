/* A small SDL2 game with a tray icon and a band along its monitor's bottom edge,
   through the client library: the helper code is marked "helpers". */
#include <SDL.h>
#include <SDL_syswm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mossgrove.h"

#ifdef EXAMPLE_WAYLAND
#include <wayland-client.h>
#endif

typedef struct game {
  int running, panel, settings, strip, level;
  float x, y, dx, dy;
  int paused;
} game;

/* helpers: the dock on the monitor the window is on, following it. SDL on
   Wayland knows that monitor only a while after the window is shown, so the
   dock starts a second after that; later calls move the band if need be. */
static void follow_monitor(mg_dock **dock, SDL_Window *win) {
  SDL_Rect r;
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(win), &r) != 0) return;
  if (!*dock) *dock = mg_dock_start(MG_EDGE_BOTTOM, 40, r.x, r.y, r.w, r.h);
  mg_dock_move(*dock, r.x, r.y, r.w, r.h);
}

#ifdef EXAMPLE_WAYLAND
/* xdg_activation_v1, written out here rather than generated: of it the game
   needs only "activate" (request 2). */
static const struct wl_interface *activation_types[] = {NULL, &wl_surface_interface};
static const struct wl_message activation_requests[] = {
    {"destroy", "", NULL}, {"get_activation_token", "n", activation_types}, {"activate", "so", activation_types}};
static const struct wl_interface activation_interface = {"xdg_activation_v1", 1, 3, activation_requests, 0, NULL};

static void global(void *data, struct wl_registry *reg, uint32_t name, const char *iface, uint32_t version) {
  (void)version;
  if (strcmp(iface, "xdg_activation_v1") == 0) {
    *(struct wl_proxy **)data = (struct wl_proxy *)wl_registry_bind(reg, name, &activation_interface, 1);
  }
}
static void global_remove(void *data, struct wl_registry *reg, uint32_t name) { (void)data, (void)reg, (void)name; }
static const struct wl_registry_listener registry_listener = {global, global_remove};

/* The compositor's xdg_activation_v1, bound once on a queue of our own so
   that SDL's events are left to SDL; NULL when it has none. */
static struct wl_proxy *activation_global(struct wl_display *display) {
  static struct wl_proxy *activation;
  static int looked;
  if (!looked) {
    struct wl_event_queue *queue = wl_display_create_queue(display);
    struct wl_registry *reg = wl_display_get_registry(display);
    looked = 1;
    wl_proxy_set_queue((struct wl_proxy *)reg, queue);
    wl_registry_add_listener(reg, &registry_listener, &activation);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(reg);
    if (activation) wl_proxy_set_queue(activation, NULL);
    wl_event_queue_destroy(queue);
  }
  return activation;
}
#endif

/* helpers: the game comes forward when the player clicked the icon or a
   notification. On Wayland only the compositor's leave does it: the click's
   activation token, handed to xdg_activation_v1 with the window's surface.
   On X11 (Xwayland too) the tray has asked the window manager already. */
static void come_forward(SDL_Window *win, const char *token) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!*token) {
    printf("no token to come forward with\n");
    return;
  }
  if (!SDL_GetWindowWMInfo(win, &info)) return;
  if (info.subsystem == SDL_SYSWM_X11) {
    printf("came forward through the tray, on X11\n");
    return;
  }
#ifdef EXAMPLE_WAYLAND
  if (info.subsystem == SDL_SYSWM_WAYLAND) {
    struct wl_proxy *activation = activation_global(info.info.wl.display);
    if (!activation) return;
    wl_proxy_marshal(activation, 2, token, info.info.wl.surface);
    wl_display_flush(info.info.wl.display);
    printf("came forward with token %s\n", token);
  }
#endif
}

static void dispatch(game *g, mg_tray *tray, mg_command command, const char *name) {
  switch (command) {
  case MG_COMMAND_ENTRY: /* the game's own entry: Pause, a check mark */
    if (strcmp(name, "pause") == 0) {
      g->paused = !g->paused;
      mg_tray_entry(tray, "pause", g->paused ? "checked" : "unchecked");
    }
    break;
  case MG_COMMAND_OPEN_PANEL:
  case MG_COMMAND_OPEN_NOTIFICATION: g->panel = !g->panel; break;
  case MG_COMMAND_OPEN_SETTINGS: g->settings = !g->settings; break;
  case MG_COMMAND_TOGGLE_STRIP:
    g->strip = !g->strip;
    mg_tray_strip(tray, g->strip);
    break;
  case MG_COMMAND_RESET_POSITION: g->x = g->y = 100; break;
  case MG_COMMAND_QUIT: g->running = 0; break;
  default: break;
  }
}

static void draw(SDL_Renderer *ren, const game *g, int w, int h) {
  SDL_Rect ball = {(int)g->x, (int)g->y, 24, 24}, strip = {0, h - 24, w, 24}, panel = {w / 4, h / 4, w / 2, h / 2};
  SDL_SetRenderDrawColor(ren, 32, g->settings ? 64 : 40, 48, 255);
  SDL_RenderClear(ren);
  SDL_SetRenderDrawColor(ren, 46, 92, 52, 255);
  if (g->strip) SDL_RenderFillRect(ren, &strip);
  SDL_SetRenderDrawColor(ren, 230, 200, 90, 255);
  SDL_RenderFillRect(ren, &ball);
  SDL_SetRenderDrawColor(ren, 200, 200, 220, 255);
  if (g->panel) SDL_RenderDrawRect(ren, &panel);
  SDL_RenderPresent(ren);
}

int main(int argc, char **argv) {
  double seconds = 0, stall = 0;
  int crash = 0, i, w, h;
  game g = {1, 0, 0, 1, 1, 100, 100, 3, 2, 0};
  Uint32 start, ready_at = 0, last_tip = 0, shown_at = 0;
  SDL_Window *win;
  SDL_Renderer *ren;
  for (i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = atof(argv[++i]);
    else if (strcmp(argv[i], "--stall") == 0 && i + 1 < argc) stall = atof(argv[++i]);
    else if (strcmp(argv[i], "--abort") == 0) crash = 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  win = SDL_CreateWindow("Keepers of Mossgrove", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 360, 0);
  ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  start = SDL_GetTicks();

  /* helpers: the tray for this process, relaunched with this command line,
     with an entry of the game's own; its other words follow the player's
     language. */
  static const char *const entries[] = {"pause=Pause", NULL};
  mg_tray_config cfg = {0};
  cfg.title = "Keepers of Mossgrove";
  cfg.entries = entries;
  mg_tray *tray = mg_tray_start(&cfg);
  mg_dock *dock = NULL;
  mg_event ev;
  char text[320];

  while (g.running && (seconds <= 0 || SDL_GetTicks() - start < seconds * 1000)) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) g.running = 0;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SHOWN && !shown_at) shown_at = SDL_GetTicks();
    }
    if (shown_at && SDL_GetTicks() - shown_at > 1000) follow_monitor(&dock, win); /* helpers */
    /* helpers: heartbeats (but for a stall, a long level load), events. */
    if (!(ready_at && SDL_GetTicks() - ready_at < stall * 1000)) mg_tray_heartbeat(tray);
    while (mg_tray_next_event(tray, &ev)) {
      if (ev.type == MG_EVENT_COMMAND) {
        printf("event command %s\n", ev.text);
        if (crash) abort(); /* --abort: a crash at the first command */
        dispatch(&g, tray, ev.command, ev.text);
        if (ev.command == MG_COMMAND_OPEN_PANEL || ev.command == MG_COMMAND_OPEN_NOTIFICATION) {
          come_forward(win, mg_event_token(&ev));
        }
        continue;
      }
      printf("event tray %s\n", mg_event_text(&ev, text, sizeof text));
      if (ev.type == MG_EVENT_READY && !ready_at) {
        ready_at = SDL_GetTicks();
        mg_tray_notify(tray, "Keepers of Mossgrove", "The grove awaits.\tLevel 1 begins.");
      }
    }
    while (mg_dock_next_event(dock, &ev)) printf("event dock %s\n", mg_event_text(&ev, text, sizeof text));

    if (SDL_GetTicks() - last_tip > 2000) {
      last_tip = SDL_GetTicks();
      snprintf(text, sizeof text, "Level %d%s", g.level++,
               ready_at && SDL_GetTicks() - ready_at < stall * 1000 ? ", loading" : "");
      mg_tray_tooltip(tray, text);
    }
    SDL_GetWindowSize(win, &w, &h);
    if (!g.paused) g.x += g.dx, g.y += g.dy;
    if (g.x < 0 || g.x > w - 24) g.dx = -g.dx;
    if (g.y < 0 || g.y > h - 24) g.dy = -g.dy;
    draw(ren, &g, w, h);
    SDL_Delay(16);
  }
  /* helpers: the icon goes, the band is released, both are reaped. */
  mg_dock_stop(dock);
  mg_tray_stop(tray);
  SDL_Quit();
  return 0;
}
