// Package mossgrove is the client library for Go games, through cgo:
// the header's declarations themselves, with Go names for the calls a game
// makes each frame. Build with the header on the include path and the
// library on the link path:
//
//	CGO_CFLAGS=$(pkg-config --cflags mossgrove-client) CGO_LDFLAGS=$(pkg-config --libs-only-L mossgrove-client) go build
package mossgrove

/*
#cgo LDFLAGS: -lmossgrove-client
#include <stdlib.h>
#include "mossgrove.h"
*/
import "C"

import "unsafe"

// Event types, commands and edges: the header's values.
const (
	EventReady                    = C.MG_EVENT_READY
	EventCommand                  = C.MG_EVENT_COMMAND
	EventBand                     = C.MG_EVENT_BAND
	EventEnded                    = C.MG_EVENT_ENDED
	EventRestarted                = C.MG_EVENT_RESTARTED
	EventUnsupported              = C.MG_EVENT_UNSUPPORTED
	EventIconShown                = C.MG_EVENT_ICON_SHOWN
	EventIconHidden               = C.MG_EVENT_ICON_HIDDEN
	EventNotificationsUnavailable = C.MG_EVENT_NOTIFICATIONS_UNAVAILABLE
	CommandQuit                   = C.MG_COMMAND_QUIT
	EdgeBottom                    = C.MG_EDGE_BOTTOM
	EdgeTop                       = C.MG_EDGE_TOP
)

// Event is mg_event; Text gives its text and String the whole line.
type Event C.mg_event

func (ev *Event) Type() int     { return int(ev._type) }
func (ev *Event) Command() int  { return int(ev.command) }
func (ev *Event) ExitCode() int { return int(ev.exit_code) }
func (ev *Event) Text() string  { return C.GoString(&ev.text[0]) }

// Token is a command's activation token, "" when none came with it.
func (ev *Event) Token() string { return C.GoString(C.mg_event_token((*C.mg_event)(ev))) }
func (ev *Event) String() string {
	var buf [320]C.char
	return C.GoString(C.mg_event_text((*C.mg_event)(ev), &buf[0], C.size_t(len(buf))))
}

// Version is the library's MOSSGROVE_VERSION.
func Version() int { return int(C.mg_version()) }

type Tray struct{ t *C.mg_tray }
type Dock struct{ d *C.mg_dock }

// StartTray starts the tray; title and helpersDir may be empty (the defaults).
func StartTray(title, helpersDir string, flags uint) *Tray {
	var cfg C.mg_tray_config
	if title != "" {
		cfg.title = C.CString(title)
		defer C.free(unsafe.Pointer(cfg.title))
	}
	if helpersDir != "" {
		cfg.helpers_dir = C.CString(helpersDir)
		defer C.free(unsafe.Pointer(cfg.helpers_dir))
	}
	cfg.flags = C.uint(flags)
	return &Tray{C.mg_tray_start(&cfg)}
}

func (t *Tray) Fd() int      { return int(C.mg_tray_fd(t.t)) }
func (t *Tray) Heartbeat()   { C.mg_tray_heartbeat(t.t) }
func (t *Tray) Stop()        { C.mg_tray_stop(t.t); t.t = nil }
func (t *Tray) Strip(v bool) { C.mg_tray_strip(t.t, cbool(v)) }
func (t *Tray) Tooltip(s string) {
	cs := C.CString(s)
	defer C.free(unsafe.Pointer(cs))
	C.mg_tray_tooltip(t.t, cs)
}
// Entry changes the game's own entry id: "enabled", "disabled", "checked",
// "unchecked", "shown" or "hidden".
func (t *Tray) Entry(id, state string) {
	ci, cs := C.CString(id), C.CString(state)
	defer C.free(unsafe.Pointer(ci))
	defer C.free(unsafe.Pointer(cs))
	C.mg_tray_entry(t.t, ci, cs)
}
func (t *Tray) EntryLabel(id, label string) {
	ci, cl := C.CString(id), C.CString(label)
	defer C.free(unsafe.Pointer(ci))
	defer C.free(unsafe.Pointer(cl))
	C.mg_tray_entry_label(t.t, ci, cl)
}
func (t *Tray) Notify(title, body string) {
	ct, cb := C.CString(title), C.CString(body)
	defer C.free(unsafe.Pointer(ct))
	defer C.free(unsafe.Pointer(cb))
	C.mg_tray_notify(t.t, ct, cb)
}

// NextEvent fills ev and reports true, or reports false when none waits.
func (t *Tray) NextEvent(ev *Event) bool { return C.mg_tray_next_event(t.t, (*C.mg_event)(ev)) != 0 }

// StartDock starts the dock along edge of the monitor x, y, w, h.
func StartDock(edge, thickness, x, y, w, h int, helpersDir string) *Dock {
	var cfg C.mg_dock_config
	cfg.edge = C.mg_edge(edge)
	cfg.thickness = C.int(thickness)
	cfg.x, cfg.y, cfg.w, cfg.h = C.int(x), C.int(y), C.int(w), C.int(h)
	if helpersDir != "" {
		cfg.helpers_dir = C.CString(helpersDir)
		defer C.free(unsafe.Pointer(cfg.helpers_dir))
	}
	return &Dock{C.mg_dock_start_with(&cfg)}
}

func (d *Dock) Fd() int                  { return int(C.mg_dock_fd(d.d)) }
func (d *Dock) Move(x, y, w, h int)      { C.mg_dock_move(d.d, C.int(x), C.int(y), C.int(w), C.int(h)) }
func (d *Dock) Stop()                    { C.mg_dock_stop(d.d); d.d = nil }
func (d *Dock) NextEvent(ev *Event) bool { return C.mg_dock_next_event(d.d, (*C.mg_event)(ev)) != 0 }

// Layout gives the structures' sizes and two offsets, for a check against
// the header's promise.
func Layout() (event, text, restartMs, tray, dock uintptr) {
	var ev C.mg_event
	return unsafe.Sizeof(ev), unsafe.Offsetof(ev.text), unsafe.Offsetof(ev.restart_ms),
		unsafe.Sizeof(C.mg_tray_config{}), unsafe.Sizeof(C.mg_dock_config{})
}

func cbool(v bool) C.int {
	if v {
		return 1
	}
	return 0
}
