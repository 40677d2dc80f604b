#!/usr/bin/env bash
# Every shipped binding against the built shared library: C# (mono's mcs and
# mono), Go (cgo), Java (JNA), Lua (LuaJIT's FFI), Python (ctypes) and Rust
# (cargo, offline), each built with Debian's tools. For each: its ABI
# program (client/abi/abi.py writes it in the binding's own names) prints
# every constant, size and offset as the header has them, and a small game
# (client/LANG/...game_test...) run from a shipped game's folder (the fake
# helpers and the library beside each other, no LD_LIBRARY_PATH) starts the
# tray with labels (one unknown), an entry, a hidden entry and a relaunch
# command, sees the entry clicked as an entry command, starts a band, and
# stops both. Then the header's functions in every binding's sources and
# the manual's table.
# Usage: e2e_bindings.sh LIBRARY_DIR [PRELOAD] (PRELOAD: the sanitizer
# runtime that an instrumented library needs loaded first)
LIBDIR=$(realpath "$1")
PRELOAD=${2:-}
HERE=$(realpath "$(dirname "$0")")
CLIENT=$HERE/../client
ABI=$CLIENT/abi/abi.py
# shellcheck source=lib.sh
. "$HERE/lib.sh"
RUN=(env ASAN_OPTIONS=detect_leaks=0 ${PRELOAD:+LD_PRELOAD="$PRELOAD"})
JNA=/usr/share/java/jna.jar

# The shipped game's folder.
GAME=$RUNTIME/game
mkdir -p "$GAME"
cat >"$GAME/mossgrove-tray" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >"$(dirname "$0")/tray-args"
echo ready notify; echo command pause; exec cat >/dev/null
SH
cat >"$GAME/mossgrove-dock" <<'SH'
#!/bin/sh
echo band 0 60 100 40; exec cat >/dev/null
SH
chmod +x "$GAME"/mossgrove-*
cp "$LIBDIR/libmossgrove-client.so.1" "$GAME/"

WANT_ABI=$(python3 "$ABI" expected)
WANT_GAME="tray ready
tray command pause (entry pause)
dock band 0 60 100 40
stopped"
WANT_ARGS="--title Hüter --label-quit Schluss --entry pause=Pause --hide open_settings -- /bin/true"

# binding LANG ABI_COMMAND... -- GAME_COMMAND...: both programs' output as wanted.
binding() {
  local lang=$1 abi=() game=()
  shift
  while [ "$1" != -- ]; do abi+=("$1"); shift; done
  shift
  game=("$@")
  expect "$lang: every constant, size and offset as the header's" "$WANT_ABI" \
    "$(cd "$GAME" && "${RUN[@]}" "${abi[@]}" 2>>"$RUNTIME/stderr")"
  rm -f "$GAME/tray-args"
  expect "$lang: a game starts both, its entry is clicked, both stop" "$WANT_GAME" \
    "$(cd "$GAME" && "${RUN[@]}" "${game[@]}" "$GAME" 2>>"$RUNTIME/$lang.stderr")"
  expect "$lang: the tray's words, entry, hidden entry and relaunch (no unknown label)" "$WANT_ARGS" \
    "$(tr '\n' ' ' <"$GAME/tray-args" 2>/dev/null | sed 's/.*\(--title\)/\1/; s/ $//')"
  expect "$lang: the unknown label told once on standard error" \
    'mossgrove-client: ignoring the label "label-bogus": not a name this library knows' \
    "$(grep bogus "$RUNTIME/$lang.stderr")"
}

# C#: the resolver finds the library in the helpers' folder.
if check "C#: the binding and its game compile" mcs -unsafe -nologo -out:"$GAME/game.exe" \
  "$CLIENT/csharp/Mossgrove.cs" "$CLIENT/csharp/GameTest.cs"; then
  python3 "$ABI" program csharp >"$RUNTIME/abi.cs"
  mcs -unsafe -nologo -out:"$RUNTIME/abi.exe" "$CLIENT/csharp/Mossgrove.cs" "$RUNTIME/abi.cs"
  binding csharp env MOSSGROVE_HELPERS_DIR="$GAME" mono "$RUNTIME/abi.exe" -- mono "$GAME/game.exe"
fi

# Go: the package links with the run path $ORIGIN; the game sits beside the library.
GO_ENV=(env GOPROXY=off GOFLAGS= GOCACHE="$RUNTIME/gocache" GOPATH="$RUNTIME/gopath" CGO_CFLAGS="-I$CLIENT"
  CGO_LDFLAGS="-L$LIBDIR")
mkdir -p "$RUNTIME/goabi"
printf 'module goabi\n\ngo 1.19\n\nrequire mossgrove v0.0.0\n\nreplace mossgrove => %s\n' "$CLIENT/go" \
  >"$RUNTIME/goabi/go.mod"
python3 "$ABI" program go >"$RUNTIME/goabi/main.go"
if check "Go: the package and its game build with cgo" "${GO_ENV[@]}" sh -c \
  "cd '$CLIENT/go' && go build -o '$GAME/gogame' ./gametest && cd '$RUNTIME/goabi' && go build -o '$GAME/goabi' ."; then
  binding go "$GAME/goabi" -- "$GAME/gogame"
fi

# Java: JNA, the library found in the helpers' folder.
mkdir -p "$RUNTIME/java"
python3 "$ABI" program java >"$RUNTIME/java/Abi.java"
if check "Java: the binding and its game compile" javac -encoding UTF-8 -d "$RUNTIME/java" -cp "$JNA" \
  "$CLIENT/java/src/org/mossgrove/Mossgrove.java" "$CLIENT/java/test/GameTest.java" "$RUNTIME/java/Abi.java"; then
  binding java env MOSSGROVE_HELPERS_DIR="$GAME" java -cp "$RUNTIME/java:$JNA" Abi -- \
    java -cp "$RUNTIME/java:$JNA" GameTest
fi

# Lua: the module loads the library from the folder it is given.
python3 "$ABI" program lua >"$RUNTIME/abi.lua"
binding lua env LUA_PATH="$CLIENT/lua/?.lua;;" luajit "$RUNTIME/abi.lua" "$GAME" -- \
  env LUA_PATH="$CLIENT/lua/?.lua;;" luajit "$CLIENT/lua/game_test.lua"

# Python: the module finds the library in the helpers' folder.
python3 "$ABI" program python >"$RUNTIME/abi.py"
binding python env PYTHONPATH="$CLIENT/python" MOSSGROVE_HELPERS_DIR="$GAME" python3 "$RUNTIME/abi.py" -- \
  env PYTHONPATH="$CLIENT/python" python3 "$CLIENT/python/game_test.py"

# Rust: a crate without dependencies, built offline; the game links with $ORIGIN.
mkdir -p "$RUNTIME/rsabi/src"
printf '[package]\nname = "abi"\nversion = "0.0.0"\nedition = "2021"\n\n[dependencies]\nmossgrove = { path = "%s" }\n' \
  "$CLIENT/rust" >"$RUNTIME/rsabi/Cargo.toml"
python3 "$ABI" program rust >"$RUNTIME/rsabi/src/main.rs"
CARGO=(env CARGO_HOME="$RUNTIME/cargo" MOSSGROVE_CLIENT_LIB_DIR="$LIBDIR" RUSTFLAGS="-C link-args=-Wl,-rpath,\$ORIGIN"
  /usr/bin/cargo build --offline --quiet --target-dir "$RUNTIME/rust")
if check "Rust: the crate, its game and the ABI program build" sh -c \
  "cd '$CLIENT/rust' && $(printf '%q ' "${CARGO[@]}") --example game_test && cd '$RUNTIME/rsabi' && $(printf '%q ' "${CARGO[@]}")"; then
  cp "$RUNTIME/rust/debug/examples/game_test" "$GAME/rsgame"
  cp "$RUNTIME/rust/debug/abi" "$GAME/rsabi"
  binding rust "$GAME/rsabi" -- "$GAME/rsgame"
fi
rm -f "$CLIENT/rust/Cargo.lock"

check "every binding declares every function; the manual's table is the header's" python3 "$ABI" check
finish
