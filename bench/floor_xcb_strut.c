/* The floor for the X11 dock's start-up: the least a client can do to hold a
 * strut. Connects, interns the two atoms, creates and maps a window with a
 * partial strut and dock type (each request checked, as the dock does),
 * prints "band", and holds until its input ends.
 * Usage: floor_xcb_strut THICKNESS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  free(r);
  return a;
}

static int check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  free(e);
  return e == NULL;
}

int main(int argc, char** argv) {
  const uint32_t t = argc > 1 ? (uint32_t)atoi(argv[1]) : 40;
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_intern_atom_cookie_t k1 = xcb_intern_atom(c, 0, 21, "_NET_WM_STRUT_PARTIAL");
  xcb_intern_atom_cookie_t k2 = xcb_intern_atom(c, 0, 19, "_NET_WM_WINDOW_TYPE");
  xcb_atom_t dock = intern(c, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_intern_atom_reply_t* r1 = xcb_intern_atom_reply(c, k1, NULL);
  xcb_intern_atom_reply_t* r2 = xcb_intern_atom_reply(c, k2, NULL);
  if (!r1 || !r2) return 1;
  const uint16_t w = s->width_in_pixels, h = s->height_in_pixels;
  xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {s->black_pixel};
  if (!check(c, xcb_create_window_checked(c, s->root_depth, win, s->root, 0, (int16_t)(h - t), w, (uint16_t)t, 0,
                                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values)))
    return 1;
  const uint32_t strut[12] = {0, 0, 0, t, 0, 0, 0, 0, 0, 0, 0, (uint32_t)w - 1};
  if (!check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, win, r1->atom, XCB_ATOM_CARDINAL, 32, 12,
                                            strut)))
    return 1;
  if (!check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, win, r2->atom, XCB_ATOM_ATOM, 32, 1, &dock)))
    return 1;
  if (!check(c, xcb_map_window_checked(c, win))) return 1;
  printf("band 0 %u %u %u\n", h - t, w, t);
  fflush(stdout);
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  free(r1);
  free(r2);
  xcb_disconnect(c);
  return 0;
}
