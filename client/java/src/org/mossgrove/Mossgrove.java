// Mossgrove.java: the client library (libmossgrove-client.so.1) for Java games, through JNA.
package org.mossgrove;

import com.sun.jna.Library;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import com.sun.jna.StringArray;
import com.sun.jna.Structure;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * The game's side of mossgrove-tray and mossgrove-dock. Driven from the
 * game's own loop; only {@code close()} waits (a second at most).
 *
 * <pre>
 * try (Mossgrove.Tray tray = new Mossgrove.Tray(new Mossgrove.TrayOptions()
 *         .title("Keepers of Mossgrove").helpersDir(dir).entry("pause=Pause"))) {
 *   every frame: tray.heartbeat(); for (Mossgrove.Event ev; (ev = tray.nextEvent()) != null; ) ...
 * }
 * </pre>
 *
 * The library is looked for in the helpers' folder given to the first Tray
 * or Dock (or {@link #load}), at $MOSSGROVE_CLIENT_LIBRARY, in
 * $MOSSGROVE_HELPERS_DIR, then where JNA looks (jna.library.path, then the
 * system's library path). Strings are UTF-8 both ways, whatever JNA's
 * default encoding; the library copies every string it is given.
 */
public final class Mossgrove {
  private Mossgrove() {}

  // The header's values.
  public static final int EDGE_BOTTOM = 0, EDGE_TOP = 1;
  public static final int EVENT_NONE = 0, EVENT_READY = 1, EVENT_COMMAND = 2, EVENT_BAND = 3, EVENT_ENDED = 4,
      EVENT_RESTARTED = 5, EVENT_UNSUPPORTED = 6, EVENT_ICON_SHOWN = 7, EVENT_ICON_HIDDEN = 8,
      EVENT_NOTIFICATIONS_UNAVAILABLE = 9;
  public static final int COMMAND_UNKNOWN = 0, COMMAND_OPEN_PANEL = 1, COMMAND_OPEN_SETTINGS = 2,
      COMMAND_TOGGLE_STRIP = 3, COMMAND_RESET_POSITION = 4, COMMAND_OPEN_NOTIFICATION = 5, COMMAND_QUIT = 6,
      COMMAND_ENTRY = 7;
  public static final int TRAY_NO_HOST_WAIT = 0x1, TRAY_NO_XEMBED = 0x2, TRAY_NO_RAISE = 0x4;

  public static final String LIBRARY = "libmossgrove-client.so.1";

  /** mg_event: 288 bytes. */
  @Structure.FieldOrder({"type", "command", "x", "y", "w", "h", "exitCode", "restartMs", "text"})
  public static class Event extends Structure {
    public int type, command, x, y, w, h;
    public int exitCode;  // EVENT_ENDED: or -N for signal N; 127: the helper could not be started
    public int restartMs; // EVENT_ENDED: > 0 when a restart follows
    public byte[] text = new byte[256];

    /** The command's name or the helper's message. */
    public String text() {
      int n = 0;
      while (n < text.length && text[n] != 0) n++;
      return new String(text, 0, n, StandardCharsets.UTF_8);
    }

    /** A command's activation token, "" when none came with it. */
    public String token() {
      write();
      return lib().mg_event_token(this).getString(0, "UTF-8");
    }

    /** The event as one line ("ready", "command quit", "failed exit 1: ..."). */
    @Override
    public String toString() {
      Memory buf = new Memory(320);
      lib().mg_event_text(this, buf, 320);
      return buf.getString(0, "UTF-8");
    }

    public int offsetOf(String field) {
      return fieldOffset(field);
    }
  }

  /** mg_tray_config, for a game that fills it itself: zeroed as made. */
  @Structure.FieldOrder({"title", "gamePid", "relaunch", "helpersDir", "flags", "reserved0", "labels", "entries",
      "hide", "reserved"})
  public static class TrayConfig extends Structure {
    public Pointer title;
    public int gamePid;
    public Pointer relaunch;
    public Pointer helpersDir;
    public int flags, reserved0;
    public Pointer labels, entries, hide;
    public Pointer[] reserved = new Pointer[1];

    public int offsetOf(String field) {
      return fieldOffset(field);
    }
  }

  /** mg_dock_config. */
  @Structure.FieldOrder({"edge", "thickness", "x", "y", "w", "h", "helpersDir", "reserved"})
  public static class DockConfig extends Structure {
    public int edge, thickness, x, y, w, h;
    public Pointer helpersDir;
    public Pointer[] reserved = new Pointer[4];

    public int offsetOf(String field) {
      return fieldOffset(field);
    }
  }

  /** Every function of mossgrove.h. */
  public interface Lib extends Library {
    int mg_version();
    Pointer mg_tray_start(TrayConfig cfg);
    int mg_tray_fd(Pointer t);
    int mg_tray_next_event(Pointer t, Event ev);
    void mg_tray_heartbeat(Pointer t);
    void mg_tray_tooltip(Pointer t, Pointer text);
    void mg_tray_strip(Pointer t, int visible);
    void mg_tray_notify(Pointer t, Pointer title, Pointer body);
    void mg_tray_entry(Pointer t, Pointer id, Pointer state);
    void mg_tray_entry_label(Pointer t, Pointer id, Pointer label);
    void mg_tray_stop(Pointer t);
    Pointer mg_dock_start(int edge, int thickness, int x, int y, int w, int h);
    Pointer mg_dock_start_with(DockConfig cfg);
    int mg_dock_fd(Pointer d);
    int mg_dock_next_event(Pointer d, Event ev);
    void mg_dock_move(Pointer d, int x, int y, int w, int h);
    void mg_dock_stop(Pointer d);
    /** Writes the event as one line into buf and returns buf. */
    Pointer mg_event_text(Event ev, Pointer buf, long size);
    /** Points into ev. */
    Pointer mg_event_token(Event ev);
  }

  private static Lib lib;

  /** The library, loaded once from the first place that has it (see above). */
  public static synchronized Lib load(String helpersDir) {
    if (lib != null) return lib;
    List<String> places = new ArrayList<>();
    if (helpersDir != null) places.add(new File(helpersDir, LIBRARY).getPath());
    String env = System.getenv("MOSSGROVE_CLIENT_LIBRARY");
    if (env != null && !env.isEmpty()) places.add(new File(env).isDirectory() ? new File(env, LIBRARY).getPath() : env);
    String helpers = System.getenv("MOSSGROVE_HELPERS_DIR");
    if (helpers != null && !helpers.isEmpty()) places.add(new File(helpers, LIBRARY).getPath());
    for (String path : places) {
      if (new File(path).exists()) return lib = Native.load(path, Lib.class);
    }
    try {
      return lib = Native.load(LIBRARY, Lib.class);
    } catch (UnsatisfiedLinkError e) {
      places.add("jna.library.path and the system's library path");
      throw new UnsatisfiedLinkError(LIBRARY + " not found: looked at " + String.join(", ", places));
    }
  }

  static Lib lib() {
    return load(null);
  }

  /** The library's MOSSGROVE_VERSION. */
  public static int version() {
    return lib().mg_version();
  }

  /** A NUL-terminated UTF-8 copy, or null. */
  static Memory utf8(String s) {
    if (s == null) return null;
    byte[] b = s.getBytes(StandardCharsets.UTF_8);
    Memory m = new Memory(b.length + 1);
    m.write(0, b, 0, b.length);
    m.setByte(b.length, (byte) 0);
    return m;
  }

  static StringArray strv(List<String> list) {
    return list == null || list.isEmpty() ? null : new StringArray(list.toArray(new String[0]), "UTF-8");
  }

  /** Every setting may stay unset (the defaults). */
  public static final class TrayOptions {
    String title, helpersDir, hide;
    int gamePid, flags;
    List<String> relaunch;
    final List<String> labels = new ArrayList<>(), entries = new ArrayList<>();

    public TrayOptions title(String v) { title = v; return this; }
    /** 0: this process. */
    public TrayOptions gamePid(int v) { gamePid = v; return this; }
    /** The command that starts the game again; unset: this process's command line (java and its arguments). */
    public TrayOptions relaunch(List<String> v) { relaunch = v; return this; }
    public TrayOptions helpersDir(String v) { helpersDir = v; return this; }
    /** TRAY_NO_HOST_WAIT and the like, or-ed. */
    public TrayOptions flags(int v) { flags = v; return this; }
    /** "label-quit=Leave": the tray's words; other names are ignored. */
    public TrayOptions label(String v) { labels.add(v); return this; }
    /** Up to 8 "ID=LABEL": the game's own menu entries. */
    public TrayOptions entry(String v) { entries.add(v); return this; }
    /** The fixed entries the game does not use: "open_settings,reset_position". */
    public TrayOptions hide(String v) { hide = v; return this; }
  }

  /** The tray; close() stops it (the icon goes). */
  public static final class Tray implements AutoCloseable {
    private Pointer handle;

    public Tray(TrayOptions o) {
      Lib l = load(o.helpersDir);
      TrayConfig cfg = new TrayConfig();
      Memory title = utf8(o.title), dir = utf8(o.helpersDir), hide = utf8(o.hide);
      StringArray relaunch = strv(o.relaunch), labels = strv(o.labels), entries = strv(o.entries);
      cfg.title = title;
      cfg.gamePid = o.gamePid;
      cfg.relaunch = relaunch;
      cfg.helpersDir = dir;
      cfg.flags = o.flags;
      cfg.labels = labels;
      cfg.entries = entries;
      cfg.hide = hide;
      handle = l.mg_tray_start(cfg);
      // The copies stay reachable until the call has returned.
      java.lang.ref.Reference.reachabilityFence(new Object[] {title, dir, hide, relaunch, labels, entries});
    }

    public int fd() { return lib.mg_tray_fd(handle); }
    /** The next event, or null when none waits. */
    public Event nextEvent() {
      Event ev = new Event();
      return lib.mg_tray_next_event(handle, ev) != 0 ? ev : null;
    }
    public void heartbeat() { lib.mg_tray_heartbeat(handle); }
    public void tooltip(String text) { lib.mg_tray_tooltip(handle, utf8(text)); }
    public void strip(boolean visible) { lib.mg_tray_strip(handle, visible ? 1 : 0); }
    public void notify(String title, String body) { lib.mg_tray_notify(handle, utf8(title), utf8(body)); }
    /** state: "enabled", "disabled", "checked", "unchecked", "shown" or "hidden". */
    public void entry(String id, String state) { lib.mg_tray_entry(handle, utf8(id), utf8(state)); }
    public void entryLabel(String id, String label) { lib.mg_tray_entry_label(handle, utf8(id), utf8(label)); }

    @Override
    public void close() {
      lib.mg_tray_stop(handle);
      handle = null;
    }
  }

  /** A band along one monitor's edge; close() stops it (the band is released). */
  public static final class Dock implements AutoCloseable {
    private Pointer handle;

    /** edge: EDGE_BOTTOM or EDGE_TOP; the monitor's bounds; helpersDir null: the library's search. */
    public Dock(int edge, int thickness, int x, int y, int w, int h, String helpersDir) {
      Lib l = load(helpersDir);
      DockConfig cfg = new DockConfig();
      Memory dir = utf8(helpersDir);
      cfg.edge = edge;
      cfg.thickness = thickness;
      cfg.x = x;
      cfg.y = y;
      cfg.w = w;
      cfg.h = h;
      cfg.helpersDir = dir;
      handle = l.mg_dock_start_with(cfg);
      java.lang.ref.Reference.reachabilityFence(dir);
    }

    public int fd() { return lib.mg_dock_fd(handle); }
    public Event nextEvent() {
      Event ev = new Event();
      return lib.mg_dock_next_event(handle, ev) != 0 ? ev : null;
    }
    /** The window went to another monitor; nothing when unchanged or empty. */
    public void move(int x, int y, int w, int h) { lib.mg_dock_move(handle, x, y, w, h); }

    @Override
    public void close() {
      lib.mg_dock_stop(handle);
      handle = null;
    }
  }
}
