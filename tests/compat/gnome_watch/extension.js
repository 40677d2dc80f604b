// GNOME Shell extension of the raise rows: tells the test, one "mossgrove
// ..." line each in the shell's log, which window has the focus and which
// shown window is on top (whenever either changes) and which window asks for
// attention or was minimised; answers, on the session bus, where the tray's icons and the
// notification banner are, and minimises a window when asked. It leaves the
// overview the shell starts in and places the first two programs' windows
// apart, the game's at 60,60 and the other's at 420,220.
import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const iface = `<node><interface name="org.mossgrove.Watch">
  <method name="Icons"><arg type="s" direction="out"/></method>
  <method name="Banner"><arg type="s" direction="out"/></method>
  <method name="Windows"><arg type="s" direction="out"/></method>
  <method name="Minimise"><arg type="s" direction="in"/></method>
</interface></node>`;

function name(w) {
  return w.get_wm_class() || 'unnamed';
}

function box(actor) {
  const [x, y] = actor.get_transformed_position();
  const [w, h] = actor.get_transformed_size();
  return [x, y, w, h].map(Math.round).join(' ');
}

function normal() {
  return global.display.list_all_windows().filter(w => w.get_window_type() === Meta.WindowType.NORMAL);
}

export default class Watch extends Extension {
  enable() {
    this._said = '';
    // The programs placed, by name, in the order of their places.
    this._placed = [];
    this._ids = [
      global.display.connect('notify::focus-window', () => this._report()),
      global.display.connect('restacked', () => this._report()),
      global.display.connect('window-demands-attention', (d, w) => console.log(`mossgrove attention ${name(w)}`)),
      global.display.connect('window-marked-urgent', (d, w) => console.log(`mossgrove attention ${name(w)}`)),
      global.display.connect('window-created', (d, w) => this._created(w)),
    ];
    // Banners stay until clicked, as when the player is away: a busy
    // machine takes its time.
    Main.messageTray._showNotificationCompleted = () => {};
    this._dbus = Gio.DBusExportedObject.wrapJSObject(iface, this);
    this._dbus.export(Gio.DBus.session, '/org/mossgrove/Watch');
    const ready = () => {
      Main.overview.hide();
      console.log('mossgrove watching');
    };
    if (Main.layoutManager._startingUp)
      this._startup = Main.layoutManager.connect('startup-complete', ready);
    else
      ready();
  }

  disable() {
    this._ids.forEach(id => global.display.disconnect(id));
    if (this._startup)
      Main.layoutManager.disconnect(this._startup);
    this._dbus.unexport();
    delete Main.messageTray._showNotificationCompleted;
  }

  // Said again whenever either changes: a window gets the focus before it is
  // raised.
  _report() {
    const focus = global.display.focus_window;
    const shown = global.display.sort_windows_by_stacking(normal().filter(w => !w.minimized));
    const top = shown.length ? name(shown[shown.length - 1]) : 'none';
    const line = `mossgrove active ${focus ? name(focus) : 'none'} top ${top}`;
    if (line !== this._said)
      console.log(line);
    this._said = line;
  }

  _created(w) {
    if (w.get_window_type() !== Meta.WindowType.NORMAL)
      return;
    w.connect('notify::minimized', () => console.log(`mossgrove minimised ${name(w)} ${w.minimized}`));
    // Placed once shown, by program: one may show a window of a moment
    // before its own (SDL on X11 does), which is placed alike.
    const actor = w.get_compositor_private();
    const id = actor.connect('first-frame', () => {
      actor.disconnect(id);
      if (!this._placed.includes(name(w)) && this._placed.length < 2)
        this._placed.push(name(w));
      const slot = this._placed.indexOf(name(w));
      if (slot >= 0)
        w.move_frame(true, slot ? 420 : 60, slot ? 220 : 60);
    });
  }

  Icons() {
    return Object.entries(Main.panel.statusArea)
      .filter(([key]) => key.startsWith('appindicator'))
      .map(([, button]) => box(button)).join('\n');
  }

  Banner() {
    const bin = Main.messageTray._bannerBin;
    return bin && bin.visible && bin.get_n_children() > 0 ? box(bin.get_first_child()) : '';
  }

  // Those of the programs placed so far.
  Windows() {
    return normal().filter(w => this._placed.includes(name(w))).map(w => {
      const r = w.get_frame_rect();
      return `${name(w)} ${r.x} ${r.y} ${r.width} ${r.height}`;
    }).join('\n');
  }

  Minimise(wmClass) {
    normal().filter(w => name(w) === wmClass).forEach(w => w.minimize());
  }
}
