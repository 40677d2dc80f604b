"""The game's side of mossgrove-tray and mossgrove-dock for Python: libmossgrove-client.so.1 through ctypes.

Driven from the game's own loop: no threads, no signal handlers, no change
to the game's signal dispositions; nothing here ever blocks but stop().

    tray = mossgrove.Tray(title="Keepers of Mossgrove")  # relaunch: this command line
    dock = mossgrove.Dock("bottom", 40, (x, y, w, h))       # the monitor's bounds
    each frame:
        tray.heartbeat()                  # at most one line a second goes out
        for ev in tray.events():          # or when tray.fileno() is readable
            if ev.type == "command" and ev.command == "quit": ...
            print("event tray", ev)
        for ev in dock.events(): ...
    or:   with mossgrove.Tray(...) as tray:   # stopped however the block ends
    any time: tray.tooltip("Level 3"), tray.strip(True), tray.notify("Relic", "Found"),
              dock.move((x, y, w, h))     # the window went to another monitor
    at the end: tray.stop(); dock.stop()

Event types: "ready" (the tray runs: notifications work), "icon_shown" and
"icon_hidden" (whether a tray host shows the icon; Tray(wait_for_host=False)
ends the tray as "unsupported" instead when there is none), "command"
(command, text, token), "band" (x, y, w, h), "ended" (exit_code: negative
for a signal; text: the helper's error message; restart_ms > 0 when a
restart follows), "restarted", "unsupported" (text) and
"notifications_unavailable" (text). Restarts, the game's SIGCHLD set-up,
fork, exec and closed descriptors are the C library's: mossgrove-client(3).

The library is looked for beside this file, then at $MOSSGROVE_CLIENT_LIBRARY
(the file, or the folder that holds it), then in the helpers' folder (the
helpers_dir given, else $MOSSGROVE_HELPERS_DIR, else the game's main script's
or frozen executable's folder), then on the system's library path. Helpers
are found in the helpers_dir given to Tray or Dock, else in
$MOSSGROVE_HELPERS_DIR, then beside the game, then on PATH.
"""

import ctypes
import os
import sys
import warnings

__all__ = ["Tray", "Dock", "Event", "COMMANDS", "LibraryNotFoundError"]

LIBRARY = "libmossgrove-client.so.1"
COMMANDS = ("open_panel", "open_settings", "toggle_strip", "reset_position", "open_notification", "quit")
# The header's values (tests/e2e_bindings.sh holds them to it).
EDGE_BOTTOM, EDGE_TOP = 0, 1
(EVENT_NONE, EVENT_READY, EVENT_COMMAND, EVENT_BAND, EVENT_ENDED, EVENT_RESTARTED, EVENT_UNSUPPORTED,
 EVENT_ICON_SHOWN, EVENT_ICON_HIDDEN, EVENT_NOTIFICATIONS_UNAVAILABLE) = range(10)
(COMMAND_UNKNOWN, COMMAND_OPEN_PANEL, COMMAND_OPEN_SETTINGS, COMMAND_TOGGLE_STRIP, COMMAND_RESET_POSITION,
 COMMAND_OPEN_NOTIFICATION, COMMAND_QUIT, COMMAND_ENTRY) = range(8)
TRAY_NO_HOST_WAIT, TRAY_NO_XEMBED, TRAY_NO_RAISE = 0x1, 0x2, 0x4
# An event's type string by its value.
_TYPES = {EVENT_READY: "ready", EVENT_COMMAND: "command", EVENT_BAND: "band", EVENT_ENDED: "ended",
          EVENT_RESTARTED: "restarted", EVENT_UNSUPPORTED: "unsupported", EVENT_ICON_SHOWN: "icon_shown",
          EVENT_ICON_HIDDEN: "icon_hidden", EVENT_NOTIFICATIONS_UNAVAILABLE: "notifications_unavailable"}
_EDGES = {"bottom": EDGE_BOTTOM, "top": EDGE_TOP}
_ENTRY_STATES = ("enabled", "disabled", "checked", "unchecked", "shown", "hidden")


class LibraryNotFoundError(OSError):
    """libmossgrove-client.so.1 is in none of the places looked at."""


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("command", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("w", ctypes.c_int), ("h", ctypes.c_int), ("exit_code", ctypes.c_int),
                ("restart_ms", ctypes.c_int), ("text", ctypes.c_char * 256)]


_strv = ctypes.POINTER(ctypes.c_char_p)


class _TrayConfig(ctypes.Structure):
    _fields_ = [("title", ctypes.c_char_p), ("game_pid", ctypes.c_int), ("relaunch", _strv),
                ("helpers_dir", ctypes.c_char_p), ("flags", ctypes.c_uint), ("reserved0", ctypes.c_uint),
                ("labels", _strv), ("entries", _strv), ("hide", ctypes.c_char_p),
                ("reserved", ctypes.c_void_p * 1)]


class _DockConfig(ctypes.Structure):
    _fields_ = [("edge", ctypes.c_int), ("thickness", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("w", ctypes.c_int), ("h", ctypes.c_int), ("helpers_dir", ctypes.c_char_p),
                ("reserved", ctypes.c_void_p * 4)]


# name: (result, arguments); every function of mossgrove.h.
_FUNCTIONS = {
    "mg_version": (ctypes.c_int, []),
    "mg_tray_start": (ctypes.c_void_p, [ctypes.POINTER(_TrayConfig)]),
    "mg_tray_fd": (ctypes.c_int, [ctypes.c_void_p]),
    "mg_tray_next_event": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_Event)]),
    "mg_tray_heartbeat": (None, [ctypes.c_void_p]),
    "mg_tray_tooltip": (None, [ctypes.c_void_p, ctypes.c_char_p]),
    "mg_tray_entry": (None, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "mg_tray_entry_label": (None, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "mg_tray_strip": (None, [ctypes.c_void_p, ctypes.c_int]),
    "mg_tray_notify": (None, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "mg_tray_stop": (None, [ctypes.c_void_p]),
    "mg_dock_start": (ctypes.c_void_p, [ctypes.c_int] * 6),
    "mg_dock_start_with": (ctypes.c_void_p, [ctypes.POINTER(_DockConfig)]),
    "mg_dock_fd": (ctypes.c_int, [ctypes.c_void_p]),
    "mg_dock_next_event": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_Event)]),
    "mg_dock_move": (None, [ctypes.c_void_p] + [ctypes.c_int] * 4),
    "mg_dock_stop": (None, [ctypes.c_void_p]),
    "mg_event_token": (ctypes.c_char_p, [ctypes.POINTER(_Event)]),
    "mg_event_text": (ctypes.c_char_p, [ctypes.POINTER(_Event), ctypes.c_char_p, ctypes.c_size_t]),
}

_lib = None


def _game_dir():
    """The folder of the game's main script, or of a frozen game's executable."""
    if getattr(sys, "frozen", False):
        return os.path.dirname(os.path.realpath(sys.executable))
    if sys.argv and sys.argv[0]:
        return os.path.dirname(os.path.realpath(sys.argv[0]))
    return ""


def _helpers_dir(helpers_dir, name):
    """Where the library looks for the helper name: as given; else, where
    $MOSSGROVE_HELPERS_DIR does not hold it, beside the game's main script
    (the library itself would look beside the Python interpreter)."""
    if helpers_dir:
        return helpers_dir
    env = os.environ.get("MOSSGROVE_HELPERS_DIR")
    if env and os.access(os.path.join(env, name), os.X_OK):
        return None
    here = _game_dir()
    return here if here and os.access(os.path.join(here, name), os.X_OK) else None


def _load(helpers_dir):
    """The library, loaded once: see the search order above."""
    global _lib
    if _lib is not None:
        return _lib
    env = os.environ.get("MOSSGROVE_CLIENT_LIBRARY", "")
    if env and os.path.isdir(env):
        env = os.path.join(env, LIBRARY)
    places = [(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY), "beside mossgrove.py")]
    places.append((env, "$MOSSGROVE_CLIENT_LIBRARY") if env else (None, "$MOSSGROVE_CLIENT_LIBRARY (unset)"))
    folder = helpers_dir or os.environ.get("MOSSGROVE_HELPERS_DIR") or _game_dir()
    places.append((os.path.join(folder, LIBRARY) if folder else None, "the helpers' folder"))
    looked = []
    for path, what in places:
        if path and os.path.exists(path):
            _lib = ctypes.CDLL(path)
            break
        looked.append(f"{path} ({what})" if path else what)
    else:
        try:
            _lib = ctypes.CDLL(LIBRARY)
        except OSError:
            looked.append("the system's library path")
            raise LibraryNotFoundError(f"{LIBRARY} not found: looked at {', '.join(looked)}") from None
    for name, (result, args) in _FUNCTIONS.items():
        fn = getattr(_lib, name)
        fn.restype, fn.argtypes = result, args
    return _lib


def _bytes(text):
    """UTF-8 for the library, which makes control characters spaces; a NUL
    would end the text there, so it becomes one too."""
    return str(text if text is not None else "").replace("\0", " ").encode("utf-8", "replace")


def _strv_of(words):
    """A NULL-terminated array of UTF-8 strings, or NULL; the bytes stay
    alive with the array."""
    if words is None:
        return None, None
    data = [_bytes(w) for w in words]
    arr = (ctypes.c_char_p * (len(data) + 1))(*data, None)
    return ctypes.cast(arr, _strv), (arr, data)


class Event:
    """One thing a helper reported."""

    __slots__ = ("type", "command", "text", "token", "x", "y", "w", "h", "exit_code", "restart_ms", "_line")

    def __init__(self, ev, entries=()):
        self.type = _TYPES.get(ev.type, "none")
        self.text = ev.text.decode("utf-8", "replace")
        # "open_panel" and the like, "entry" for one of the game's own, None for a name unknown here.
        self.command = None
        if self.type == "command":
            self.command = self.text if self.text in COMMANDS else "entry" if self.text in entries else None
        # A command's activation token, "" when none came: the desktop's leave
        # for the game to come forward (on Wayland, xdg_activation_v1's activate).
        self.token = _lib.mg_event_token(ctypes.byref(ev)).decode("utf-8", "replace")
        self.x, self.y, self.w, self.h = ev.x, ev.y, ev.w, ev.h
        self.exit_code, self.restart_ms = ev.exit_code, ev.restart_ms
        buf = ctypes.create_string_buffer(320)
        self._line = _lib.mg_event_text(ctypes.byref(ev), buf, len(buf)).decode("utf-8", "replace")

    def __repr__(self):
        return f"Event({self})"

    def __str__(self):
        return self._line


class _Helper:
    def __init__(self, handle, next_event, fd, stop):
        self._h = handle
        self._next, self._fd, self._stop_fn = next_event, fd, stop
        self._ev = _Event()
        self._entries = ()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def __del__(self):
        # As subprocess does for a child never waited for.
        if getattr(self, "_h", None):
            warnings.warn(f"mossgrove.{type(self).__name__} was never stopped", ResourceWarning, source=self)

    def fileno(self):
        """A descriptor for the game's poll or epoll: readable when events() has something."""
        return self._fd(self._h)

    def next_event(self):
        """The next event, or None; never blocks."""
        if not self._h or not self._next(self._h, ctypes.byref(self._ev)):
            return None
        return Event(self._ev, self._entries)

    def events(self):
        """Every pending event, without blocking."""
        while True:
            ev = self.next_event()
            if ev is None:
                return
            yield ev

    def timeout(self):
        """Always None: the descriptor itself becomes readable when a restart
        or another deadline of the library's is due."""
        return None

    def stop(self):
        """Ends the helper (waits up to a second, then kills; reaps). Once only."""
        h, self._h = self._h, None
        if h:
            self._stop_fn(h)


class Tray(_Helper):
    """The game's tray icon, menu and notifications."""

    def __init__(self, title=None, relaunch=None, game_pid=None, helpers_dir=None, wait_for_host=True,
                 xembed=True, labels=None, entries=None, hide=None, raise_game=True):
        """labels: the game's own words for the tray's, {"label-quit": "Leave",
        "text-stopped": "{title} fell asleep", ...} (mossgrove-tray(1)'s --label-*
        and --text-* flags without the dashes; other names are ignored with a
        warning). entries: up to 8 menu entries of the game's own, [("pause",
        "Pause"), ...]; chosen, they come as a "command" event whose command is
        "entry" and text the ID. hide: the fixed entries the game does not use,
        ["open_settings", ...]. raise_game: on X11 and sway a click on the icon,
        Open adventure panel or a notification brings the game's window
        forward; False when the game sees to that itself."""
        helpers_dir = _helpers_dir(helpers_dir, "mossgrove-tray")
        lib = _load(helpers_dir)
        if relaunch is None:
            if getattr(sys, "frozen", False):
                relaunch = [sys.executable] + sys.argv[1:]
            else:
                script = sys.argv[0] if sys.argv else ""
                relaunch = [sys.executable] + ([os.path.abspath(script)] if script else []) + sys.argv[1:]
        entries = list(entries or ())
        cfg = _TrayConfig()
        keep = []
        for field, words in (("relaunch", relaunch), ("labels", [f"{k}={v}" for k, v in (labels or {}).items()]),
                             ("entries", [f"{i}={label}" for i, label in entries] or None)):
            arr, alive = _strv_of(words)
            setattr(cfg, field, arr)
            keep.append(alive)
        cfg.title = None if title is None else _bytes(title)
        cfg.game_pid = int(game_pid or 0)
        cfg.helpers_dir = None if helpers_dir is None else os.fsencode(helpers_dir)
        cfg.flags = ((0 if wait_for_host else TRAY_NO_HOST_WAIT) | (0 if xembed else TRAY_NO_XEMBED)
                     | (0 if raise_game else TRAY_NO_RAISE))
        cfg.hide = _bytes(",".join(hide)) if hide else None
        super().__init__(lib.mg_tray_start(ctypes.byref(cfg)), lib.mg_tray_next_event, lib.mg_tray_fd,
                         lib.mg_tray_stop)
        self._entries = frozenset(i for i, _ in entries)
        self._lib = lib

    def heartbeat(self):
        """Callable every frame: at most one line a second goes out."""
        self._lib.mg_tray_heartbeat(self._h)

    def tooltip(self, text):
        self._lib.mg_tray_tooltip(self._h, _bytes(text))

    def strip(self, visible):
        self._lib.mg_tray_strip(self._h, 1 if visible else 0)

    def entry(self, entry_id, state):
        """Changes the game's own entry: "enabled", "disabled", "checked",
        "unchecked", "shown" or "hidden"."""
        if state not in _ENTRY_STATES:
            raise ValueError(f"state must be one of {', '.join(_ENTRY_STATES)}, got {state!r}")
        self._lib.mg_tray_entry(self._h, _bytes(entry_id), _bytes(state))

    def entry_label(self, entry_id, label):
        self._lib.mg_tray_entry_label(self._h, _bytes(entry_id), _bytes(label))

    def notify(self, title, body=""):
        self._lib.mg_tray_notify(self._h, _bytes(title), _bytes(body))

    def stop(self):
        """Says "exit" (the icon goes cleanly; after a quit command, SIGTERM, as the
        tray then only waits for the game to end), waits up to a second, then kills; reaps."""
        super().stop()


def _monitor(bounds):
    """The monitor's bounds as (x, y, w, h), or ValueError when they are not
    four whole numbers. An empty or too small monitor is the dock's to
    report, as an event."""
    bounds = tuple(int(v) for v in bounds)
    if len(bounds) != 4:
        raise ValueError(f"monitor must be (x, y, w, h), got {bounds!r}")
    return bounds


class Dock(_Helper):
    """A band along the bottom or top edge of one monitor."""

    def __init__(self, edge, thickness, monitor, helpers_dir=None):
        if edge not in _EDGES:
            raise ValueError(f"edge must be 'top' or 'bottom', got {edge!r}")
        monitor = _monitor(monitor)
        if int(thickness) < 1:
            raise ValueError(f"thickness must be at least 1, got {thickness!r}")
        helpers_dir = _helpers_dir(helpers_dir, "mossgrove-dock")
        lib = _load(helpers_dir)
        cfg = _DockConfig(_EDGES[edge], int(thickness), *monitor)
        cfg.helpers_dir = None if helpers_dir is None else os.fsencode(helpers_dir)
        super().__init__(lib.mg_dock_start_with(ctypes.byref(cfg)), lib.mg_dock_next_event, lib.mg_dock_fd,
                         lib.mg_dock_stop)
        self._lib = lib

    def move(self, monitor):
        """The game's window went to another monitor: the band follows. No-op
        when unchanged or empty (a window between two monitors)."""
        self._lib.mg_dock_move(self._h, *_monitor(monitor))

    def stop(self):
        """Ends the dock's input (the band is released), waits up to a second, then kills; reaps."""
        super().stop()
