//! The game's side of mossgrove-tray and mossgrove-dock: libmossgrove-client.so.1
//! for Rust, with no dependencies. Driven from the game's own loop; nothing
//! blocks but dropping a handle, which stops its helper (a second at most).
//!
//! ```no_run
//! let tray = mossgrove::Tray::start(&mossgrove::TrayOptions {
//!     title: Some("Keepers of Mossgrove".into()),
//!     entries: vec!["pause=Pause".into()],
//!     ..Default::default()
//! });
//! // every frame:
//! tray.heartbeat();
//! while let Some(ev) = tray.next_event() {
//!     if ev.command() == Some(mossgrove::Command::Quit) { /* quit */ }
//!     println!("tray {}", ev);
//! }
//! ```
//!
//! Linking: the library is found at build time in `$MOSSGROVE_CLIENT_LIB_DIR`
//! or the system's path; at run time beside the game when the game links
//! with `-C link-args=-Wl,-rpath,$ORIGIN` (a `.cargo/config.toml` of the
//! game's), else on the system's path.

pub mod sys;

use std::ffi::{CStr, CString};
use std::fmt;
use std::os::raw::{c_char, c_int};
use std::ptr;

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum EventType {
    Ready,
    Command,
    Band,
    Ended,
    Restarted,
    Unsupported,
    IconShown,
    IconHidden,
    NotificationsUnavailable,
    /// A value this crate does not know yet.
    Other(i32),
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Command {
    OpenPanel,
    OpenSettings,
    ToggleStrip,
    ResetPosition,
    OpenNotification,
    Quit,
    /// An entry of the game's own: its ID is the event's text.
    Entry,
    /// A name this crate does not know: see the text.
    Unknown,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Edge {
    Bottom,
    Top,
}

/// One thing a helper reported.
#[derive(Clone, Copy)]
pub struct Event(pub sys::MgEvent);

impl Event {
    pub fn kind(&self) -> EventType {
        match self.0.r#type {
            sys::MG_EVENT_READY => EventType::Ready,
            sys::MG_EVENT_COMMAND => EventType::Command,
            sys::MG_EVENT_BAND => EventType::Band,
            sys::MG_EVENT_ENDED => EventType::Ended,
            sys::MG_EVENT_RESTARTED => EventType::Restarted,
            sys::MG_EVENT_UNSUPPORTED => EventType::Unsupported,
            sys::MG_EVENT_ICON_SHOWN => EventType::IconShown,
            sys::MG_EVENT_ICON_HIDDEN => EventType::IconHidden,
            sys::MG_EVENT_NOTIFICATIONS_UNAVAILABLE => EventType::NotificationsUnavailable,
            other => EventType::Other(other),
        }
    }

    /// The command of a command event.
    pub fn command(&self) -> Option<Command> {
        if self.0.r#type != sys::MG_EVENT_COMMAND {
            return None;
        }
        Some(match self.0.command {
            sys::MG_COMMAND_OPEN_PANEL => Command::OpenPanel,
            sys::MG_COMMAND_OPEN_SETTINGS => Command::OpenSettings,
            sys::MG_COMMAND_TOGGLE_STRIP => Command::ToggleStrip,
            sys::MG_COMMAND_RESET_POSITION => Command::ResetPosition,
            sys::MG_COMMAND_OPEN_NOTIFICATION => Command::OpenNotification,
            sys::MG_COMMAND_QUIT => Command::Quit,
            sys::MG_COMMAND_ENTRY => Command::Entry,
            _ => Command::Unknown,
        })
    }

    /// The command's name or the helper's message.
    pub fn text(&self) -> String {
        unsafe { CStr::from_ptr(self.0.text.as_ptr()) }.to_string_lossy().into_owned()
    }

    /// A command's activation token, "" when none came with it.
    pub fn token(&self) -> String {
        unsafe { CStr::from_ptr(sys::mg_event_token(&self.0)) }.to_string_lossy().into_owned()
    }

    /// The band of a band event: x, y, w, h.
    pub fn band(&self) -> (i32, i32, i32, i32) {
        (self.0.x, self.0.y, self.0.w, self.0.h)
    }

    /// An ended event's exit code (-N for signal N; 127: not started).
    pub fn exit_code(&self) -> i32 {
        self.0.exit_code
    }

    /// An ended event's wait before a restart, 0 when none follows.
    pub fn restart_ms(&self) -> i32 {
        self.0.restart_ms
    }
}

impl fmt::Display for Event {
    /// The event as one line ("ready", "command quit", "failed exit 1: ...").
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let mut buf = [0 as c_char; 320];
        let line = unsafe { CStr::from_ptr(sys::mg_event_text(&self.0, buf.as_mut_ptr(), buf.len())) };
        f.write_str(&line.to_string_lossy())
    }
}

/// Every field may stay at its default.
#[derive(Clone, Debug, Default)]
pub struct TrayOptions {
    pub title: Option<String>,
    /// 0: this process.
    pub game_pid: i32,
    /// None: this process's command line.
    pub relaunch: Option<Vec<String>>,
    /// None: the library's search.
    pub helpers_dir: Option<String>,
    /// sys::MG_TRAY_NO_HOST_WAIT and the like, or-ed.
    pub flags: u32,
    /// "label-quit=Leave": the tray's words; other names are ignored.
    pub labels: Vec<String>,
    /// Up to 8 "ID=LABEL": the game's own menu entries.
    pub entries: Vec<String>,
    /// The fixed entries the game does not use: "open_settings".
    pub hide: Vec<String>,
}

/// C copies, alive as long as this is.
#[derive(Default)]
struct CStrings {
    owned: Vec<CString>,
    arrays: Vec<Vec<*const c_char>>,
}

impl CStrings {
    fn one(&mut self, s: &str) -> *const c_char {
        // A NUL would end the text there: it becomes a space, as control characters do.
        let c = CString::new(s.replace('\0', " ")).unwrap();
        let p = c.as_ptr();
        self.owned.push(c);
        p
    }
    fn opt(&mut self, s: &Option<String>) -> *const c_char {
        s.as_deref().map_or(ptr::null(), |s| self.one(s))
    }
    fn array(&mut self, list: &[String]) -> *const *const c_char {
        if list.is_empty() {
            return ptr::null();
        }
        let mut v: Vec<*const c_char> = list.iter().map(|s| self.one(s)).collect();
        v.push(ptr::null());
        let p = v.as_ptr();
        self.arrays.push(v);
        p
    }
}

/// The tray; dropping it stops it (the icon goes).
pub struct Tray(*mut sys::MgTray);

impl Tray {
    pub fn start(o: &TrayOptions) -> Tray {
        let mut s = CStrings::default();
        let cfg = sys::MgTrayConfig {
            title: s.opt(&o.title),
            game_pid: o.game_pid,
            relaunch: o.relaunch.as_ref().map_or(ptr::null(), |r| s.array(r)),
            helpers_dir: s.opt(&o.helpers_dir),
            flags: o.flags,
            reserved0: 0,
            labels: s.array(&o.labels),
            entries: s.array(&o.entries),
            hide: if o.hide.is_empty() { ptr::null() } else { s.one(&o.hide.join(",")) },
            reserved: [ptr::null_mut(); 1],
        };
        Tray(unsafe { sys::mg_tray_start(&cfg) })
    }
    pub fn fd(&self) -> c_int {
        unsafe { sys::mg_tray_fd(self.0) }
    }
    pub fn next_event(&self) -> Option<Event> {
        let mut ev: sys::MgEvent = unsafe { std::mem::zeroed() };
        (unsafe { sys::mg_tray_next_event(self.0, &mut ev) } != 0).then(|| Event(ev))
    }
    pub fn heartbeat(&self) {
        unsafe { sys::mg_tray_heartbeat(self.0) }
    }
    pub fn tooltip(&self, text: &str) {
        let mut s = CStrings::default();
        unsafe { sys::mg_tray_tooltip(self.0, s.one(text)) }
    }
    pub fn strip(&self, visible: bool) {
        unsafe { sys::mg_tray_strip(self.0, visible as c_int) }
    }
    pub fn notify(&self, title: &str, body: &str) {
        let mut s = CStrings::default();
        unsafe { sys::mg_tray_notify(self.0, s.one(title), s.one(body)) }
    }
    /// state: "enabled", "disabled", "checked", "unchecked", "shown" or "hidden".
    pub fn entry(&self, id: &str, state: &str) {
        let mut s = CStrings::default();
        unsafe { sys::mg_tray_entry(self.0, s.one(id), s.one(state)) }
    }
    pub fn entry_label(&self, id: &str, label: &str) {
        let mut s = CStrings::default();
        unsafe { sys::mg_tray_entry_label(self.0, s.one(id), s.one(label)) }
    }
}

impl Drop for Tray {
    fn drop(&mut self) {
        unsafe { sys::mg_tray_stop(self.0) }
    }
}

/// A band along one monitor's edge; dropping it stops it (the band is released).
pub struct Dock(*mut sys::MgDock);

impl Dock {
    /// The monitor's bounds x, y, w, h; helpers_dir None: the library's search.
    pub fn start(edge: Edge, thickness: i32, monitor: (i32, i32, i32, i32), helpers_dir: Option<&str>) -> Dock {
        let mut s = CStrings::default();
        let cfg = sys::MgDockConfig {
            edge: if edge == Edge::Top { sys::MG_EDGE_TOP } else { sys::MG_EDGE_BOTTOM },
            thickness,
            x: monitor.0,
            y: monitor.1,
            w: monitor.2,
            h: monitor.3,
            helpers_dir: helpers_dir.map_or(ptr::null(), |d| s.one(d)),
            reserved: [ptr::null_mut(); 4],
        };
        Dock(unsafe { sys::mg_dock_start_with(&cfg) })
    }
    pub fn fd(&self) -> c_int {
        unsafe { sys::mg_dock_fd(self.0) }
    }
    pub fn next_event(&self) -> Option<Event> {
        let mut ev: sys::MgEvent = unsafe { std::mem::zeroed() };
        (unsafe { sys::mg_dock_next_event(self.0, &mut ev) } != 0).then(|| Event(ev))
    }
    /// The window went to another monitor; nothing when unchanged or empty.
    pub fn move_to(&self, monitor: (i32, i32, i32, i32)) {
        unsafe { sys::mg_dock_move(self.0, monitor.0, monitor.1, monitor.2, monitor.3) }
    }
}

impl Drop for Dock {
    fn drop(&mut self) {
        unsafe { sys::mg_dock_stop(self.0) }
    }
}

/// The library's MOSSGROVE_VERSION.
pub fn version() -> i32 {
    unsafe { sys::mg_version() }
}
