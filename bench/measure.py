#!/usr/bin/env python3
"""Whole-process start-up of a command beside its floor, runs interleaved so
that drift on the machine falls on both alike.

Usage: measure.py RUNS line|exit CMD... vs line|exit CMD...
  line: the time from start to the command's first output line; then "exit"
        and the end of input are written to it and it is waited for. The last
        run also reports the process's Rss and Pss while it holds.
  exit: the time from start to the command's exit.
Prints, for each side, "min median max" in milliseconds and "rss pss" in KiB
(0 0 for exit).
"""
import statistics
import subprocess
import sys
import time


def rollup(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
                fields[parts[0][:-1]] = int(parts[1])
    return fields.get("Rss", 0), fields.get("Pss", 0)


def once(mode, cmd, want_memory):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE if mode == "line" else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    memory = (0, 0)
    if mode == "line":
        first = p.stdout.readline()
        took = (time.perf_counter() - start) * 1000
        if not first:
            sys.exit(f"{cmd[0]}: no output line")
        if want_memory:
            memory = rollup(p.pid)
        try:  # the tray ends on "exit", the dock on the end of input
            p.stdin.write(b"exit\n")
            p.stdin.close()
        except BrokenPipeError:
            pass
        p.stdout.read()
        p.wait()
    else:
        p.stdout.read()
        p.wait()
        took = (time.perf_counter() - start) * 1000
    return took, memory


def main():
    runs = int(sys.argv[1])
    cut = sys.argv.index("vs")
    sides = [(sys.argv[2], sys.argv[3:cut]), (sys.argv[cut + 1], sys.argv[cut + 2:])]
    times = [[], []]
    memory = [(0, 0), (0, 0)]
    for i in range(runs):
        for k, (mode, cmd) in enumerate(sides):
            took, mem = once(mode, cmd, i == runs - 1)
            times[k].append(took)
            if i == runs - 1:
                memory[k] = mem
    for k in range(2):
        t = times[k]
        print(f"{min(t):.2f} {statistics.median(t):.2f} {max(t):.2f} {memory[k][0]} {memory[k][1]}")


if __name__ == "__main__":
    main()
