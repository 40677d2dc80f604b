// A game in Go for tests/e2e_bindings.sh: the tray with an entry of its own
// clicked, a band, both stopped, through the package as a game uses it. The
// helpers and the library are in the folder given as the first argument.
package main

import (
	"fmt"
	"os"
	"time"

	"mossgrove"
)

func next(f func(*mossgrove.Event) bool) *mossgrove.Event {
	var ev mossgrove.Event
	for i := 0; i < 1000; i++ {
		if f(&ev) {
			return &ev
		}
		time.Sleep(10 * time.Millisecond)
	}
	panic("no event within 10 s")
}

func main() {
	dir := os.Args[1]
	tray := mossgrove.StartTray(mossgrove.TrayOptions{Title: "Hüter", HelpersDir: dir, Relaunch: []string{"/bin/true"},
		Labels: []string{"label-quit=Schluss", "label-bogus=x"}, Entries: []string{"pause=Pause"},
		Hide: []string{"open_settings"}, Flags: mossgrove.TrayNoRaise})
	fmt.Println("tray", next(tray.NextEvent))
	ev := next(tray.NextEvent)
	if ev.Command == mossgrove.CommandEntry {
		fmt.Printf("tray %s (entry %s)\n", ev, ev.Text())
	} else {
		fmt.Println("tray", ev)
	}
	dock := mossgrove.StartDock(mossgrove.EdgeBottom, 40, 0, 0, 100, 100, dir)
	fmt.Println("dock", next(dock.NextEvent))
	dock.Stop()
	tray.Stop()
	fmt.Println("stopped")
}
