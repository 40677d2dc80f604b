"""What an idle frame of the Python binding costs, as bench/client_idle.c
measures the C library: heartbeat, an unchanged move and both event loops
at 60 frames a second while both helpers run and say nothing. Prints the
median CPU time of a frame's calls; bench/client_idle.sh counts the frames'
system calls under strace between two getppid() markers."""

import os
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "python"))
import mossgrove  # noqa: E402


def fake(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, stat.S_IRWXU)


def main(frames):
    folder = tempfile.mkdtemp(prefix="mossgrove-idle.")
    fake(folder, "mossgrove-tray", "echo ready notify; exec cat > /dev/null")
    fake(folder, "mossgrove-dock", "echo band 0 0 100 40; exec cat > /dev/null")
    os.environ["MOSSGROVE_HELPERS_DIR"] = folder
    tray = mossgrove.Tray(relaunch=["/bin/true"])
    dock = mossgrove.Dock("bottom", 40, (0, 0, 100, 100))
    got = set()
    for _ in range(1000):
        got.update("tray" for _ in tray.events())
        got.update("dock" for _ in dock.events())
        if len(got) == 2:
            break
        time.sleep(0.01)
    else:
        sys.exit("client_idle.py: the fake helpers did not start")
    monitor, cost = (0, 0, 100, 100), []
    os.getppid()  # marker: the frames begin
    for _ in range(frames):
        a = time.process_time_ns()
        b = time.process_time_ns()
        tray.heartbeat()
        dock.move(monitor)
        for _ in tray.events():
            pass
        for _ in dock.events():
            pass
        cost.append((time.process_time_ns() - b) - (b - a))
        time.sleep(1 / 60)
    os.getppid()  # marker: the frames end
    cost.sort()
    median = cost[frames // 2] / 1000
    print(f"frames {frames}\ncpu_us_per_frame_median {median:.2f}\ncpu_us_per_frame_per_helper_median {median / 2:.2f}")
    tray.stop()
    dock.stop()
    shutil.rmtree(folder)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 600)
