"""A game in Python for the table of cases that both languages must pass
(cases.txt): the same arguments and output as driver.c."""

import os
import select
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import mossgrove  # noqa: E402

QUIET = False  # --last: only the last of the events is printed


def reap_everything(signum, frame):
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


REAP_ALL = False  # --reap-all: a game that reaps every child, clone ones too (__WALL)


def reap_all():
    try:
        while os.waitpid(-1, os.WNOHANG | 0x40000000)[0] > 0:
            pass
    except ChildProcessError:
        pass


def events(helper, n):
    """Prints events until n have come; False when they did not within 10 s."""
    deadline = time.monotonic() + 10
    while n > 0 and time.monotonic() < deadline:
        if REAP_ALL:
            reap_all()
        for ev in helper.events():
            if n == 1 or not QUIET:
                print("event", ev, flush=True)
            n -= 1
            if n == 0:
                break
        if n:
            select.select([helper], [], [], 0.1)
    return n == 0


def frames(helper):
    """Three frames of the documented loop against a helper that writes as
    fast as it can: each must end, with a bounded number of events."""
    for _ in range(3):
        select.select([helper], [], [], 10)
        count = sum(1 for _ in helper.events())
        print("frame", "bounded" if count <= 10000 else "unbounded", flush=True)


def _open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


def main(argv):
    global REAP_ALL
    helper, n, flags, helpers_dir, thickness, move = None, 0, set(), None, 40, None
    for arg in argv:
        if arg == "--sigchld=ignore":
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        elif arg == "--sigchld=reap":
            signal.signal(signal.SIGCHLD, reap_everything)
        elif arg == "--last":
            global QUIET
            QUIET = True
        elif arg == "--no-exit-info":
            mossgrove._load(None).mg_test_no_exit_info()  # the tests' library only
        elif arg == "--reap-all":
            REAP_ALL = True
        elif arg.startswith("--thickness="):
            thickness = int(arg[len("--thickness="):])
        elif arg.startswith("--move="):
            move = tuple(int(v) for v in arg[len("--move="):].split(","))
        elif arg.startswith("--helpers-dir="):
            helpers_dir = arg[len("--helpers-dir="):]
        elif arg.startswith("--"):
            flags.add(arg[2:])
        elif arg.startswith("argument-"):
            pass  # only lengthens the command line
        elif arg == "tray":
            helper = mossgrove.Tray(relaunch=None if "self" in flags else ["/bin/true"], helpers_dir=helpers_dir,
                                    wait_for_host="no-host-wait" not in flags, xembed="no-xembed" not in flags)
        elif arg == "dock":
            helper = mossgrove.Dock("bottom", thickness, (0, 0, 100, 100), helpers_dir=helpers_dir)
        else:
            n = int(arg)
    if "frames" in flags:
        frames(helper)
    elif flags & {"fork", "crash", "close-fds", "exec"}:
        if not events(helper, 1):
            return 1
        if "fork" in flags and os.fork() == 0:
            # The forked copy lives on, holding whatever it inherited.
            with open(os.path.join(os.environ["FAKE_DIR"], "forked"), "w") as f:
                print(os.getpid(), file=f)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)  # the test reads the game's output to its end
            time.sleep(30)
            os._exit(0)
        if flags & {"fork", "crash"}:
            os._exit(0)  # as a crash: nothing stopped
        if "exec" in flags:
            helper.stop()
            os.execv("/bin/sh", ["sh", "-c", 'read c < /proc/$$/task/$$/children; echo "children:$c"'])
        # As some engines do: every descriptor above the standard ones closed,
        # the numbers taken again by files of the game's own.
        os.closerange(3, 1024)
        files = [os.open("/dev/null", os.O_RDONLY) for _ in range(20)]
        events(helper, n - 1)
        helper.stop()
        print("game's files", "intact" if all(_open(f) for f in files) else "closed", flush=True)
        return 0
    else:
        events(helper, n)
        if move:
            helper.move(move)
            print("moved", flush=True)
        if "idle" in flags:
            ready = select.select([helper], [], [], 0.3)[0]
            print("readable" if ready else "idle", flush=True)
    helper.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
