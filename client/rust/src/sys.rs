//! The header's declarations as they are: C names, C types, raw pointers.
#![allow(non_camel_case_types)]

use std::os::raw::{c_char, c_int, c_uint, c_void};

#[repr(C)]
pub struct MgTray {
    _private: [u8; 0],
}
#[repr(C)]
pub struct MgDock {
    _private: [u8; 0],
}

pub const MG_EDGE_BOTTOM: c_int = 0;
pub const MG_EDGE_TOP: c_int = 1;
pub const MG_EVENT_NONE: c_int = 0;
pub const MG_EVENT_READY: c_int = 1;
pub const MG_EVENT_COMMAND: c_int = 2;
pub const MG_EVENT_BAND: c_int = 3;
pub const MG_EVENT_ENDED: c_int = 4;
pub const MG_EVENT_RESTARTED: c_int = 5;
pub const MG_EVENT_UNSUPPORTED: c_int = 6;
pub const MG_EVENT_ICON_SHOWN: c_int = 7;
pub const MG_EVENT_ICON_HIDDEN: c_int = 8;
pub const MG_EVENT_NOTIFICATIONS_UNAVAILABLE: c_int = 9;
pub const MG_COMMAND_UNKNOWN: c_int = 0;
pub const MG_COMMAND_OPEN_PANEL: c_int = 1;
pub const MG_COMMAND_OPEN_SETTINGS: c_int = 2;
pub const MG_COMMAND_TOGGLE_STRIP: c_int = 3;
pub const MG_COMMAND_RESET_POSITION: c_int = 4;
pub const MG_COMMAND_OPEN_NOTIFICATION: c_int = 5;
pub const MG_COMMAND_QUIT: c_int = 6;
pub const MG_COMMAND_ENTRY: c_int = 7;
pub const MG_TRAY_NO_HOST_WAIT: c_uint = 0x1;
pub const MG_TRAY_NO_XEMBED: c_uint = 0x2;
pub const MG_TRAY_NO_RAISE: c_uint = 0x4;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct MgEvent {
    pub r#type: c_int,
    pub command: c_int,
    pub x: c_int,
    pub y: c_int,
    pub w: c_int,
    pub h: c_int,
    pub exit_code: c_int,
    pub restart_ms: c_int,
    pub text: [c_char; 256],
}

#[repr(C)]
pub struct MgTrayConfig {
    pub title: *const c_char,
    pub game_pid: c_int,
    pub relaunch: *const *const c_char,
    pub helpers_dir: *const c_char,
    pub flags: c_uint,
    pub reserved0: c_uint,
    pub labels: *const *const c_char,
    pub entries: *const *const c_char,
    pub hide: *const c_char,
    pub reserved: [*mut c_void; 1],
}

#[repr(C)]
pub struct MgDockConfig {
    pub edge: c_int,
    pub thickness: c_int,
    pub x: c_int,
    pub y: c_int,
    pub w: c_int,
    pub h: c_int,
    pub helpers_dir: *const c_char,
    pub reserved: [*mut c_void; 4],
}

#[link(name = "mossgrove-client")]
extern "C" {
    pub fn mg_version() -> c_int;
    pub fn mg_tray_start(cfg: *const MgTrayConfig) -> *mut MgTray;
    pub fn mg_tray_fd(t: *const MgTray) -> c_int;
    pub fn mg_tray_next_event(t: *mut MgTray, ev: *mut MgEvent) -> c_int;
    pub fn mg_tray_heartbeat(t: *mut MgTray);
    pub fn mg_tray_tooltip(t: *mut MgTray, text: *const c_char);
    pub fn mg_tray_strip(t: *mut MgTray, visible: c_int);
    pub fn mg_tray_notify(t: *mut MgTray, title: *const c_char, body: *const c_char);
    pub fn mg_tray_entry(t: *mut MgTray, id: *const c_char, state: *const c_char);
    pub fn mg_tray_entry_label(t: *mut MgTray, id: *const c_char, label: *const c_char);
    pub fn mg_tray_stop(t: *mut MgTray);
    pub fn mg_dock_start(edge: c_int, thickness: c_int, x: c_int, y: c_int, w: c_int, h: c_int) -> *mut MgDock;
    pub fn mg_dock_start_with(cfg: *const MgDockConfig) -> *mut MgDock;
    pub fn mg_dock_fd(d: *const MgDock) -> c_int;
    pub fn mg_dock_next_event(d: *mut MgDock, ev: *mut MgEvent) -> c_int;
    pub fn mg_dock_move(d: *mut MgDock, x: c_int, y: c_int, w: c_int, h: c_int);
    pub fn mg_dock_stop(d: *mut MgDock);
    /// Writes the event as one line into buf and returns buf.
    pub fn mg_event_text(ev: *const MgEvent, buf: *mut c_char, size: usize) -> *const c_char;
    /// Points into ev: "" when no token came.
    pub fn mg_event_token(ev: *const MgEvent) -> *const c_char;
}
