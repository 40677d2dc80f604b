#!/usr/bin/env bash
# Bindings written as the README and the Lua module declare them, against
# the built shared library: the Rust declarations (taken from README.md)
# compiled by Debian's rustc, the Lua module through LuaJIT's FFI, the C#
# declarations (client/csharp) compiled by mono's mcs and run by mono, and
# the Go package (client/go) built with cgo by Debian's go, each
# checking the layout and driving a dock whose helpers' directory is wrong
# (an ended event with exit code 127 comes back through the structs, with
# no activation token).
# Usage: e2e_bindings.sh LIBRARY_DIR [PRELOAD] (PRELOAD: the sanitizer
# runtime that an instrumented library needs loaded first)
LIBDIR=$(realpath "$1")
PRELOAD=${2:-}
HERE=$(realpath "$(dirname "$0")")
# shellcheck source=lib.sh
. "$HERE/lib.sh"
RUN=(env LD_LIBRARY_PATH="$LIBDIR" ASAN_OPTIONS=detect_leaks=0 ${PRELOAD:+LD_PRELOAD="$PRELOAD"})

sed -n '/<!-- rust begin -->/,/<!-- rust end -->/p' "$HERE/../README.md" | sed '1,2d;$d' | sed '$d' >"$RUNTIME/game.rs"
cat >>"$RUNTIME/game.rs" <<'RUST'

fn main() {
    use std::mem::{size_of, zeroed};
    unsafe {
        let ev: MgEvent = zeroed();
        let base = &ev as *const MgEvent as usize;
        println!("event {} text at {} restart_ms at {}", size_of::<MgEvent>(),
                 ev.text.as_ptr() as usize - base, &ev.restart_ms as *const c_int as usize - base);
        println!("tray config {} dock config {}", size_of::<MgTrayConfig>(), size_of::<MgDockConfig>());
        println!("version {}", mg_version());
        let mut cfg: MgDockConfig = zeroed();
        cfg.thickness = 40;
        cfg.w = 100;
        cfg.h = 100;
        cfg.helpers_dir = b"/nonexistent\0".as_ptr() as *const c_char;
        let dock = mg_dock_start_with(&cfg);
        let mut ev: MgEvent = zeroed();
        let mut buf = [0 as c_char; 320];
        while mg_dock_next_event(dock, &mut ev) == 0 {
            std::thread::sleep(std::time::Duration::from_millis(10));
        }
        let text = std::ffi::CStr::from_ptr(mg_event_text(&ev, buf.as_mut_ptr(), buf.len()));
        let token = std::ffi::CStr::from_ptr(mg_event_token(&ev));
        println!("{} {} token \"{}\"", ev.exit_code, text.to_str().unwrap(), token.to_str().unwrap());
        mg_dock_stop(dock);
    }
}
RUST
version=$(sed -n 's/^project(mossgrove VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1 \2 \3/p' "$HERE/../CMakeLists.txt")
read -r major minor patch <<<"$version"
number=$((major * 10000 + minor * 100 + patch))
ENDED='127 failed exit 127: cannot start mossgrove-dock: No such file or directory; not restarting token ""'
WANT="event 288 text at 32 restart_ms at 28
tray config 72 dock config 64
version $number
$ENDED"

if check "Rust: the README's declarations compile" /usr/bin/rustc --edition 2021 -L "$LIBDIR" \
  -o "$RUNTIME/game" "$RUNTIME/game.rs"; then
  expect "Rust: layout, version and an event" "$WANT" "$("${RUN[@]}" "$RUNTIME/game" 2>>"$RUNTIME/stderr")"
fi

cat >"$RUNTIME/game.lua" <<'LUA'
local ffi = require("ffi")
package.path = arg[1] .. "/?.lua;" .. package.path
local mossgrove = require("mossgrove")
local version = mossgrove.load(arg[2])
print(("event %d text at %d restart_ms at %d"):format(ffi.sizeof("mg_event"), ffi.offsetof("mg_event", "text"),
  ffi.offsetof("mg_event", "restart_ms")))
print(("tray config %d dock config %d"):format(ffi.sizeof("mg_tray_config"), ffi.sizeof("mg_dock_config")))
print("version " .. version)
local dock = mossgrove.dock("bottom", 40, { 0, 0, 100, 100 }, "/nonexistent")
local text, _, ev
repeat
  text, _, ev = dock:events()()
  if not text then os.execute("sleep 0.01") end
until text
print(ev.exit_code .. " " .. text .. ' token "' .. ffi.string(mossgrove.lib.mg_event_token(ev)) .. '"')
dock:stop()
LUA
expect "Lua: the example's module: layout, version and an event" "$WANT" \
  "$("${RUN[@]}" luajit "$RUNTIME/game.lua" "$HERE/../examples/love" "$LIBDIR" 2>>"$RUNTIME/stderr")"

cat >"$RUNTIME/game.cs" <<'CS'
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Mossgrove;

static class Game
{
    static void Main()
    {
        Console.WriteLine("event {0} text at {1} restart_ms at {2}", Marshal.SizeOf(typeof(Event)),
                          Marshal.OffsetOf(typeof(Event), "Text"), Marshal.OffsetOf(typeof(Event), "RestartMs"));
        Console.WriteLine("tray config {0} dock config {1}", Marshal.SizeOf(typeof(TrayConfig)),
                          Marshal.SizeOf(typeof(DockConfig)));
        Console.WriteLine("version {0}", Native.mg_version());
        var dir = Marshal.StringToHGlobalAnsi("/nonexistent");
        var cfg = new DockConfig { Edge = Edge.Bottom, Thickness = 40, W = 100, H = 100, HelpersDir = dir };
        var dock = Native.mg_dock_start_with(ref cfg);
        Event ev;
        while (Native.mg_dock_next_event(dock, out ev) == 0) Thread.Sleep(10);
        Console.WriteLine("{0} {1} token \"{2}\"", ev.ExitCode, Native.Text(ref ev), Native.Token(ref ev));
        Native.mg_dock_stop(dock);
        Marshal.FreeHGlobal(dir);
    }
}
CS
if check "C#: the declarations compile" mcs -unsafe -nologo -out:"$RUNTIME/game.exe" \
  "$HERE/../client/csharp/Mossgrove.cs" "$RUNTIME/game.cs"; then
  expect "C#: layout, version and an event" "$WANT" "$("${RUN[@]}" mono "$RUNTIME/game.exe" 2>>"$RUNTIME/stderr")"
fi

mkdir -p "$RUNTIME/gogame"
printf 'module gogame\n\ngo 1.19\n\nrequire mossgrove v0.0.0\n\nreplace mossgrove => %s\n' \
  "$HERE/../client/go" >"$RUNTIME/gogame/go.mod"
cat >"$RUNTIME/gogame/main.go" <<'GO'
package main

import (
	"fmt"
	"time"

	"mossgrove"
)

func main() {
	event, text, restartMs, tray, dock := mossgrove.Layout()
	fmt.Printf("event %d text at %d restart_ms at %d\n", event, text, restartMs)
	fmt.Printf("tray config %d dock config %d\n", tray, dock)
	fmt.Printf("version %d\n", mossgrove.Version())
	d := mossgrove.StartDock(mossgrove.EdgeBottom, 40, 0, 0, 100, 100, "/nonexistent")
	var ev mossgrove.Event
	for !d.NextEvent(&ev) {
		time.Sleep(10 * time.Millisecond)
	}
	fmt.Printf("%d %s token %q\n", ev.ExitCode(), ev.String(), ev.Token())
	d.Stop()
}
GO
if check "Go: the package builds with cgo" env -C "$RUNTIME/gogame" GOPROXY=off GOFLAGS= GOCACHE="$RUNTIME/gocache" \
  GOPATH="$RUNTIME/gopath" CGO_CFLAGS="-I$HERE/../client" CGO_LDFLAGS="-L$LIBDIR" go build -o "$RUNTIME/gogame/game" .; then
  expect "Go: layout, version and an event" "$WANT" "$("${RUN[@]}" "$RUNTIME/gogame/game" 2>>"$RUNTIME/stderr")"
fi
finish
