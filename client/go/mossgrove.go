// Package mossgrove is the client library for Go games, through cgo: Go
// types laid out as the header's (checked when built), and the calls a game
// makes each frame. Build with the header on the include path and the
// library on the link path:
//
//	CGO_CFLAGS=$(pkg-config --cflags mossgrove-client) CGO_LDFLAGS=$(pkg-config --libs-only-L mossgrove-client) go build
//
// The game finds libmossgrove-client.so.1 beside its executable (the
// package links with the run path $ORIGIN), then on the system's path.
// Strings are UTF-8 (Go's own); the library copies every string it is given.
package mossgrove

/*
#cgo LDFLAGS: -lmossgrove-client -Wl,-rpath,$ORIGIN
#include <stdlib.h>
#include "mossgrove.h"
*/
import "C"

import (
	"strings"
	"unsafe"
)

type (
	EventType int32
	Command   int32
	Edge      int32
	TrayFlags uint32
)

// The header's values.
const (
	EventNone                     EventType = C.MG_EVENT_NONE
	EventReady                    EventType = C.MG_EVENT_READY
	EventCommand                  EventType = C.MG_EVENT_COMMAND
	EventBand                     EventType = C.MG_EVENT_BAND
	EventEnded                    EventType = C.MG_EVENT_ENDED
	EventRestarted                EventType = C.MG_EVENT_RESTARTED
	EventUnsupported              EventType = C.MG_EVENT_UNSUPPORTED
	EventIconShown                EventType = C.MG_EVENT_ICON_SHOWN
	EventIconHidden               EventType = C.MG_EVENT_ICON_HIDDEN
	EventNotificationsUnavailable EventType = C.MG_EVENT_NOTIFICATIONS_UNAVAILABLE

	CommandUnknown          Command = C.MG_COMMAND_UNKNOWN
	CommandOpenPanel        Command = C.MG_COMMAND_OPEN_PANEL
	CommandOpenSettings     Command = C.MG_COMMAND_OPEN_SETTINGS
	CommandToggleStrip      Command = C.MG_COMMAND_TOGGLE_STRIP
	CommandResetPosition    Command = C.MG_COMMAND_RESET_POSITION
	CommandOpenNotification Command = C.MG_COMMAND_OPEN_NOTIFICATION
	CommandQuit             Command = C.MG_COMMAND_QUIT
	CommandEntry            Command = C.MG_COMMAND_ENTRY // an entry of the game's own: its ID is Text()

	EdgeBottom Edge = C.MG_EDGE_BOTTOM
	EdgeTop    Edge = C.MG_EDGE_TOP

	TrayNoHostWait TrayFlags = C.MG_TRAY_NO_HOST_WAIT // without a tray host the tray ends (unsupported)
	TrayNoXembed   TrayFlags = C.MG_TRAY_NO_XEMBED   // the icon never goes into an X11 system tray
	TrayNoRaise    TrayFlags = C.MG_TRAY_NO_RAISE    // a click does not bring the game's window forward
)

// Event is mg_event.
type Event struct {
	Type       EventType
	Command    Command
	X, Y, W, H int32 // EventBand
	ExitCode   int32 // EventEnded: or -N for signal N; 127: the helper could not be started
	RestartMs  int32 // EventEnded: > 0 when a restart follows
	TextBytes  [256]byte // Text() as a string
}

// TrayConfig and DockConfig are the C structures, for a game that fills
// them itself; TrayOptions and StartDock fill them for the others.
type TrayConfig struct {
	Title      *C.char
	GamePid    int32
	Relaunch   **C.char
	HelpersDir *C.char
	Flags      TrayFlags
	Reserved0  uint32
	Labels     **C.char
	Entries    **C.char
	Hide       *C.char
	Reserved   [1]unsafe.Pointer
}

type DockConfig struct {
	Edge       Edge
	Thickness  int32
	X, Y, W, H int32
	HelpersDir *C.char
	Reserved   [4]unsafe.Pointer
}

// Each is as large as the header's: a difference is a constant that
// overflows, and the package does not build.
const (
	_ = -(unsafe.Sizeof(Event{}) - C.sizeof_mg_event)
	_ = -(C.sizeof_mg_event - unsafe.Sizeof(Event{}))
	_ = -(unsafe.Sizeof(TrayConfig{}) - C.sizeof_mg_tray_config)
	_ = -(C.sizeof_mg_tray_config - unsafe.Sizeof(TrayConfig{}))
	_ = -(unsafe.Sizeof(DockConfig{}) - C.sizeof_mg_dock_config)
	_ = -(C.sizeof_mg_dock_config - unsafe.Sizeof(DockConfig{}))
)

func (ev *Event) c() *C.mg_event { return (*C.mg_event)(unsafe.Pointer(ev)) }

// Text is the command's name or the helper's message.
func (ev *Event) Text() string { return C.GoString(&ev.c().text[0]) }

// Token is a command's activation token, "" when none came with it.
func (ev *Event) Token() string { return C.GoString(C.mg_event_token(ev.c())) }

// String is the event as one line ("ready", "command quit", "failed exit 1: ...").
func (ev *Event) String() string {
	var buf [320]C.char
	return C.GoString(C.mg_event_text(ev.c(), &buf[0], C.size_t(len(buf))))
}

// Version is the library's MOSSGROVE_VERSION.
func Version() int { return int(C.mg_version()) }

type Tray struct{ t *C.mg_tray }
type Dock struct{ d *C.mg_dock }

// TrayOptions: every field may stay empty (the defaults).
type TrayOptions struct {
	Title      string
	GamePid    int      // 0: this process
	Relaunch   []string // nil: this process's command line
	HelpersDir string   // "": the library's search
	Flags      TrayFlags
	Labels     []string // "label-quit=Leave": the tray's words; other names are ignored
	Entries    []string // up to 8 "ID=LABEL": the game's own menu entries
	Hide       []string // the fixed entries the game does not use: "open_settings"
}

// cstrings holds C copies until free.
type cstrings []unsafe.Pointer

func (s *cstrings) one(v string) *C.char {
	if v == "" {
		return nil
	}
	p := C.CString(v)
	*s = append(*s, unsafe.Pointer(p))
	return p
}

func (s *cstrings) array(list []string) **C.char {
	if len(list) == 0 {
		return nil
	}
	size := unsafe.Sizeof((*C.char)(nil))
	arr := C.malloc(C.size_t(uintptr(len(list)+1) * size))
	*s = append(*s, arr)
	items := unsafe.Slice((**C.char)(arr), len(list)+1)
	for i, v := range list {
		items[i] = C.CString(v)
		*s = append(*s, unsafe.Pointer(items[i]))
	}
	items[len(list)] = nil
	return (**C.char)(arr)
}

func (s cstrings) free() {
	for _, p := range s {
		C.free(p)
	}
}

// StartTray starts the tray.
func StartTray(o TrayOptions) *Tray {
	var s cstrings
	defer s.free()
	cfg := TrayConfig{Title: s.one(o.Title), GamePid: int32(o.GamePid), Relaunch: s.array(o.Relaunch),
		HelpersDir: s.one(o.HelpersDir), Flags: o.Flags, Labels: s.array(o.Labels),
		Entries: s.array(o.Entries), Hide: s.one(strings.Join(o.Hide, ","))}
	return &Tray{C.mg_tray_start((*C.mg_tray_config)(unsafe.Pointer(&cfg)))}
}

func (t *Tray) Fd() int      { return int(C.mg_tray_fd(t.t)) }
func (t *Tray) Heartbeat()   { C.mg_tray_heartbeat(t.t) }
func (t *Tray) Stop()        { C.mg_tray_stop(t.t); t.t = nil }
func (t *Tray) Strip(v bool) { C.mg_tray_strip(t.t, cbool(v)) }
func (t *Tray) Tooltip(text string) {
	var s cstrings
	defer s.free()
	C.mg_tray_tooltip(t.t, s.one(text))
}

// Entry changes the game's own entry id: "enabled", "disabled", "checked",
// "unchecked", "shown" or "hidden".
func (t *Tray) Entry(id, state string) {
	var s cstrings
	defer s.free()
	C.mg_tray_entry(t.t, s.one(id), s.one(state))
}

func (t *Tray) EntryLabel(id, label string) {
	var s cstrings
	defer s.free()
	C.mg_tray_entry_label(t.t, s.one(id), s.one(label))
}

func (t *Tray) Notify(title, body string) {
	var s cstrings
	defer s.free()
	C.mg_tray_notify(t.t, s.one(title), s.one(body))
}

// NextEvent fills ev and reports true, or reports false when none waits.
func (t *Tray) NextEvent(ev *Event) bool { return C.mg_tray_next_event(t.t, ev.c()) != 0 }

// StartDock starts the dock along edge of the monitor x, y, w, h; helpersDir
// may be empty.
func StartDock(edge Edge, thickness, x, y, w, h int, helpersDir string) *Dock {
	var s cstrings
	defer s.free()
	cfg := DockConfig{Edge: edge, Thickness: int32(thickness), X: int32(x), Y: int32(y), W: int32(w), H: int32(h),
		HelpersDir: s.one(helpersDir)}
	return &Dock{C.mg_dock_start_with((*C.mg_dock_config)(unsafe.Pointer(&cfg)))}
}

// StartDockAt is mg_dock_start: the helpers found by the library's search.
func StartDockAt(edge Edge, thickness, x, y, w, h int) *Dock {
	return &Dock{C.mg_dock_start(C.mg_edge(edge), C.int(thickness), C.int(x), C.int(y), C.int(w), C.int(h))}
}

func (d *Dock) Fd() int                  { return int(C.mg_dock_fd(d.d)) }
func (d *Dock) Move(x, y, w, h int)      { C.mg_dock_move(d.d, C.int(x), C.int(y), C.int(w), C.int(h)) }
func (d *Dock) Stop()                    { C.mg_dock_stop(d.d); d.d = nil }
func (d *Dock) NextEvent(ev *Event) bool { return C.mg_dock_next_event(d.d, ev.c()) != 0 }

func cbool(v bool) C.int {
	if v {
		return 1
	}
	return 0
}
