"""The client library's ABI as mossgrove.h declares it, and the checks that
hold every binding and the manual to it.

  abi.py expected             the lines every binding's abi program must print:
                              each constant's value, each structure's size and
                              its fields' offsets (compiled here with the C
                              compiler, for this machine)
  abi.py program LANG         that program's source for LANG (c, csharp, go,
                              java, lua, python, rust), written with the
                              binding's own names, so that a constant or field
                              the binding lacks fails its build
  abi.py check                every function of the header named in every
                              binding's sources, and the manual's table of
                              values and offsets as the header has them
  abi.py manual-rows          that table's lines, for the manual

A test (tests/e2e_bindings.sh) builds each program against its binding,
runs it and compares what it prints with `expected`."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.path.dirname(HERE)
HEADER = os.path.join(CLIENT, "mossgrove.h")
MANUAL = os.path.join(CLIENT, "..", "docs", "mossgrove-client.3.scd")
# Each binding's sources, which must name every function of the header.
BINDINGS = {
    "csharp": ["csharp/Mossgrove.cs"],
    "go": ["go/mossgrove.go"],
    "java": ["java/src/org/mossgrove/Mossgrove.java"],
    "lua": ["lua/mossgrove.lua"],
    "python": ["python/mossgrove.py"],
    "rust": ["rust/src/sys.rs"],
}
STRUCTS = ("mg_event", "mg_tray_config", "mg_dock_config")
GROUPS = {"MG_EDGE_": "edge", "MG_EVENT_": "event", "MG_COMMAND_": "command", "MG_TRAY_": "tray"}


def declarations():
    """The public part of the header, without comments."""
    text = open(HEADER).read()
    text = text[:text.index("#ifdef MOSSGROVE_IMPLEMENTATION")]
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def constants():
    """[(name, value)] of every enum value and flag, in the header's order."""
    text, found = declarations(), []
    for body in re.findall(r"typedef enum \w+ \{(.*?)\}", text, re.S):
        for name, value in re.findall(r"(MG_\w+)\s*=\s*(\d+)", body):
            found.append((name, int(value)))
    for name, value in re.findall(r"#define (MG_TRAY_\w+) (0x[0-9a-f]+)u", text):
        found.append((name, int(value, 16)))
    return found


def functions():
    return re.findall(r"\b(mg_\w+)\s*\([^;{]*\)\s*;", declarations())


def fields(struct):
    """The structure's field names, in order."""
    body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (struct, struct), declarations(), re.S).group(1)
    names = []
    for decl in body.split(";"):
        decl = decl.strip()
        if not decl:
            continue
        decl = re.sub(r"\[\d+\]", "", decl)
        first, *rest = decl.split(",")
        names.append(re.findall(r"\w+", first)[-1])
        names += [r.strip() for r in rest]
    return names


def public_fields(struct):
    """What a binding names: reserved places are implied by the size."""
    return [f for f in fields(struct) if not f.startswith("reserved")]


def expected():
    """Compiles a small C program against the header and returns its lines."""
    src = ['#include <stdio.h>', '#include <stddef.h>', '#include "mossgrove.h"', "int main(void) {"]
    src += [f'  printf("const {n} %d\\n", (int){n});' for n, _ in constants()]
    for s in STRUCTS:
        src.append(f'  printf("size {s} %zu\\n", sizeof({s}));')
        src += [f'  printf("offset {s} {f} %zu\\n", offsetof({s}, {f}));' for f in public_fields(s)]
    src += ["  return 0;", "}"]
    with tempfile.TemporaryDirectory() as tmp:
        c, exe = os.path.join(tmp, "abi.c"), os.path.join(tmp, "abi")
        with open(c, "w") as f:
            f.write("\n".join(src) + "\n")
        subprocess.run([os.environ.get("CC", "cc"), "-I", CLIENT, "-o", exe, c], check=True)
        return subprocess.run([exe], check=True, stdout=subprocess.PIPE, text=True).stdout.splitlines()


# Each language's ABI program: its opening lines, one line per constant, the
# lines per structure (size, then one per field), its closing lines. In the
# templates {n} is the C name (MG_EVENT_READY), {short} it without MG_
# (EVENT_READY), {camel} the binding's CamelCase name (EventReady, with
# {type} the C# enum's), {s} the structure, {t} the binding's type for it,
# {f} the C field, {field} the binding's name for it.
CSHARP_TYPES = {"edge": "Edge", "event": "EventType", "command": "Command", "tray": "TrayFlags"}
TYPES = {"mg_event": "Event", "mg_tray_config": "TrayConfig", "mg_dock_config": "DockConfig"}
LANGS = {
    "csharp": {
        "head": ["using System;", "using System.Runtime.InteropServices;", "using Mossgrove;", "static class Abi {",
                 "  static void Main() {"],
        "const": '    Console.WriteLine("const {n} " + (int){type}.{rest});',
        "struct": ['    Console.WriteLine("size {s} " + Marshal.SizeOf(typeof({t})));'],
        "field": '    Console.WriteLine("offset {s} {f} " + Marshal.OffsetOf(typeof({t}), "{field}"));',
        "tail": ["  }", "}"],
        "type": lambda s: TYPES[s], "name": lambda f: camel(f),
    },
    "go": {
        "head": ["package main", "", "import (", '\t"fmt"', '\t"unsafe"', "", '\t"mossgrove"', ")", "", "func main() {"],
        "const": '\tfmt.Println("const {n}", int(mossgrove.{camel}))',
        "struct": ["\tvar v_{s} mossgrove.{t}", '\tfmt.Println("size {s}", unsafe.Sizeof(v_{s}))'],
        "field": '\tfmt.Println("offset {s} {f}", unsafe.Offsetof(v_{s}.{field}))',
        "tail": ["}"],
        # Text() is the event's string; the bytes are TextBytes.
        "type": lambda s: TYPES[s], "name": lambda f: {"text": "TextBytes"}.get(f, camel(f)),
    },
    "java": {
        "head": ["import org.mossgrove.Mossgrove;", "public class Abi {", "  public static void main(String[] args) {"],
        "const": '    System.out.println("const {n} " + Mossgrove.{short});',
        "struct": ["    {t} v_{s} = new {t}();", '    System.out.println("size {s} " + v_{s}.size());'],
        "field": '    System.out.println("offset {s} {f} " + v_{s}.offsetOf("{field}"));',
        "tail": ["  }", "}"],
        "type": lambda s: "Mossgrove." + TYPES[s], "name": lambda f: camel(f, False),
    },
    "lua": {
        "head": ['local ffi = require("ffi")', 'local mossgrove = require("mossgrove")', "mossgrove.load(arg[1])"],
        "const": 'print("const {n} " .. tonumber(mossgrove.{short}))',
        "struct": ['print("size {s} " .. ffi.sizeof("{s}"))'],
        "field": 'print("offset {s} {f} " .. ffi.offsetof("{s}", "{f}"))',
        "tail": [],
        "type": lambda s: s, "name": lambda f: f,
    },
    "python": {
        "head": ["import ctypes", "import mossgrove"],
        "const": 'print("const {n}", mossgrove.{short})',
        "struct": ['print("size {s}", ctypes.sizeof({t}))'],
        "field": 'print("offset {s} {f}", {t}.{f}.offset)',
        "tail": [],
        "type": lambda s: "mossgrove._" + TYPES[s], "name": lambda f: f,
    },
    "rust": {
        "head": ["use mossgrove::sys::*;", "fn main() {", "    unsafe {"],
        "const": '        println!("const {n} {{}}", {n} as i64);',
        "struct": ["        let v_{s}: {t} = std::mem::zeroed();", "        let base_{s} = &v_{s} as *const {t} as usize;",
                   '        println!("size {s} {{}}", std::mem::size_of::<{t}>());'],
        "field": '        println!("offset {s} {f} {{}}", std::ptr::addr_of!(v_{s}.{field}) as usize - base_{s});',
        "tail": ["    }", "}"],
        "type": lambda s: {"mg_event": "MgEvent", "mg_tray_config": "MgTrayConfig", "mg_dock_config": "MgDockConfig"}[s],
        "name": lambda f: "r#type" if f == "type" else f,
    },
}


def camel(name, upper=True):
    words = name.lower().split("_")
    out = "".join(w.capitalize() for w in words)
    return out if upper else out[0].lower() + out[1:]


def split(name):
    """MG_EVENT_ICON_SHOWN as ("event", "ICON_SHOWN")."""
    for prefix, group in GROUPS.items():
        if name.startswith(prefix):
            return group, name[len(prefix):]
    raise ValueError(name)


def program(lang):
    if lang not in LANGS:
        raise SystemExit(f"abi.py: no language {lang}")
    L = LANGS[lang]
    lines = list(L["head"])
    for n, _ in constants():
        group, rest = split(n)
        lines.append(L["const"].format(n=n, short=n[3:], camel=camel(group) + camel(rest),
                                       type=CSHARP_TYPES[group], rest=camel(rest)))
    for s in STRUCTS:
        t = L["type"](s)
        lines += [line.format(s=s, t=t) for line in L["struct"]]
        lines += [L["field"].format(s=s, t=t, f=f, field=L["name"](f)) for f in public_fields(s)]
    lines += L["tail"]
    return "\n".join(lines) + "\n"


def manual_table():
    """The manual's block of values under "WRITING A BINDING", as lines of
    `expected`: each "const NAME VALUE", "size STRUCT BYTES" or "offset
    STRUCT.FIELD BYTES", the words apart by spaces."""
    text = open(MANUAL).read()
    found = []
    for line in text[text.index("# WRITING A BINDING"):].splitlines():
        m = re.match(r"\s*(const|size|offset)\s+(\S+)\s+(\d+)\s*$", line)
        if m:
            found.append(f"{m.group(1)} {m.group(2).replace('.', ' ')} {m.group(3)}")
    return found


def manual_rows():
    """That block's lines, from the header."""
    rows = []
    for line in expected():
        what, *name, value = line.split()
        rows.append(f"{what:<7}{'.'.join(name):<36}{value}")
    return "\n".join(rows)


def check():
    problems = []
    names = functions()
    for lang, files in BINDINGS.items():
        text = "".join(open(os.path.join(CLIENT, f)).read() for f in files)
        missing = [n for n in names if not re.search(r"\b%s\b" % n, text)]
        if missing:
            problems.append(f"{lang}: no declaration of {', '.join(missing)}")
    # The manual gives the 64-bit layout, which this check runs on.
    want, got = expected(), manual_table()
    for line in want:
        if line not in got:
            problems.append(f"manual: no row, or another value, for '{line}'")
    for line in got:
        if line not in want:
            problems.append(f"manual: '{line}' is not what the header says")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["expected"]:
        print("\n".join(expected()))
    elif sys.argv[1:2] == ["program"] and len(sys.argv) == 3:
        sys.stdout.write(program(sys.argv[2]))
    elif sys.argv[1:2] == ["manual-rows"]:
        print(manual_rows())
    elif sys.argv[1:2] == ["check"]:
        sys.exit(check())
    else:
        sys.exit(__doc__)
