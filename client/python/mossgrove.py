"""The game's side of mossgrove-tray and mossgrove-dock, on Python's standard library alone.

Driven from the game's own loop: no threads, no signal handlers, no change
to the game's signal dispositions; nothing here ever blocks but stop().

    tray = mossgrove.Tray(title="Keepers of Mossgrove")  # relaunch: this command line
    dock = mossgrove.Dock("bottom", 40, (x, y, w, h))       # the monitor's bounds
    each frame:
        tray.heartbeat()                  # at most one line a second goes out
        for ev in tray.events():          # or when tray.fileno() is readable
            if ev.type == "command" and ev.command == "quit": ...
            print("event tray", ev)
        for ev in dock.events(): ...
    or:   with mossgrove.Tray(...) as tray:   # stopped however the block ends
    any time: tray.tooltip("Level 3"), tray.strip(True), tray.notify("Relic", "Found"),
              dock.move((x, y, w, h))     # the window went to another monitor
    at the end: tray.stop(); dock.stop()

Event types: "ready" (the tray runs: notifications work), "icon_shown" and
"icon_hidden" (whether a tray host shows the icon; Tray(wait_for_host=False)
ends the tray as "unsupported" instead when there is none), "command"
(command, text), "band" (x, y, w, h),
"ended" (exit_code: negative for a signal; text: the helper's error message;
restart_ms > 0 when a restart follows), "restarted", "unsupported" (text).
A helper that exits 1 or is killed is restarted after 1, 2, 4, 8, 16 s, at
most 5 times in 10 minutes; exit 2 (a bug) and exit 3 (unsupported) are not
restarted, whatever the game does with SIGCHLD (statuses are read through
each helper's pidfd; see mossgrove-client(3), "The game's process", for the
rules on fork, exec and closed descriptors). Helpers are found in the
helpers_dir given to Tray or Dock, else in $MOSSGROVE_HELPERS_DIR, then
beside the game (its main script, or a frozen game's executable), then on PATH.
"""

import collections
import errno
import fcntl
import os
import select
import signal
import socket
import sys
import time
import warnings
import weakref

__all__ = ["Tray", "Dock", "Event", "COMMANDS"]

COMMANDS = ("open_panel", "open_settings", "toggle_strip", "reset_position", "open_notification", "quit")
# Seconds of the first restart's wait; each later one waits twice as long.
BACKOFF_UNIT = 1.0
RESTARTS = 5
RESTART_WINDOW = 600.0
STOP_SECONDS = 1.0
_LINE_MAX = 4096
_OUT_MAX = 65536
_QUEUE = 16
# Read from a helper between two calls that return nothing.
_FRAME_BYTES = 65536


def _clean(text):
    """The text with every control character made a space: it cannot break a line."""
    return "".join(" " if ord(c) < 0x20 or ord(c) == 0x7F else c for c in str(text or ""))


class Event:
    """One thing a helper reported."""

    __slots__ = ("type", "command", "text", "token", "x", "y", "w", "h", "exit_code", "restart_ms")

    def __init__(self, type, text="", command=None, band=(0, 0, 0, 0), exit_code=0, restart_ms=0, token=""):
        self.type = type
        self.text = text
        self.command = command
        # A command's activation token, "" when none came: the desktop's leave
        # for the game to come forward (on Wayland, xdg_activation_v1's activate).
        self.token = token
        self.x, self.y, self.w, self.h = band
        self.exit_code = exit_code
        self.restart_ms = restart_ms

    def __repr__(self):
        return f"Event({self})"

    def __str__(self):
        if self.type == "command":
            return f"command {self.text}"
        if self.type == "band":
            return f"band {self.x} {self.y} {self.w} {self.h}"
        if self.type == "unsupported":
            return f"unsupported {self.text}"
        if self.type == "notifications_unavailable":
            return f"notifications unavailable {self.text}"
        if self.type in ("icon_shown", "icon_hidden"):
            return self.type.replace("_", " ")
        if self.type != "ended":
            return self.type
        if self.exit_code == 0:
            return "ended"
        how = f"signal {-self.exit_code}" if self.exit_code < 0 else f"exit {self.exit_code}"
        if self.restart_ms > 0:
            then = f"restarting in {self.restart_ms / 1000:g}s"
        elif self.exit_code == 1 or self.exit_code < 0:
            then = f"gave up after {RESTARTS} restarts in 10 minutes"
        elif self.exit_code == 2:
            then = "a bug (wrong arguments), not restarting"
        else:
            then = "not restarting"
        return f"failed {how}: {self.text}; {then}"


def _find(name, helpers_dir=None):
    if helpers_dir:
        return os.path.join(helpers_dir, name)  # there or nowhere: a wrong one should fail loudly
    dirs = [os.environ.get("MOSSGROVE_HELPERS_DIR", "")]
    if getattr(sys, "frozen", False):
        dirs.append(os.path.dirname(os.path.realpath(sys.executable)))
    elif sys.argv and sys.argv[0]:
        dirs.append(os.path.dirname(os.path.realpath(sys.argv[0])))
    for d in dirs:
        path = os.path.join(d, name) if d else ""
        if path and os.access(path, os.X_OK) and os.path.isfile(path):
            return path
    return name  # looked up on PATH when started


# Off in tests that show what happens on kernels without it.
_PIDFD_EXIT_INFO = True
_P_PIDFD = getattr(os, "P_PIDFD", 3)
_WALL = 0x40000000
# struct pidfd_info (Linux 6.15): the mask, then the exit status at offset 60.
_PIDFD_GET_INFO = 0xC040FF0B
_PIDFD_INFO_EXIT = 1 << 3
_ALL_SIGNALS = [s for s in range(1, 32) if s not in (signal.SIGKILL, signal.SIGSTOP)]
# Objects whose descriptor the game closed: kept, so that they never close a
# number that now belongs to the game.
_orphans = []
_live = weakref.WeakSet()


def _identity(fd):
    """What makes a descriptor the one this module made (the link text tells
    anonymous inodes apart, which share one inode on many kernels)."""
    try:
        st = os.fstat(fd)
    except OSError:
        return None
    try:
        link = os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        link = ""
    return (st.st_dev, st.st_ino, link)


def _still(fd, ident):
    if fd is None or ident is None:
        return False
    now = _identity(fd)
    return now is not None and now[:2] == ident[:2] and (not ident[2] or not now[2] or now[2] == ident[2])


def _same_inode(fd, ident):
    """One call, where a socket's inode is its own."""
    try:
        st = os.fstat(fd)
    except OSError:
        return False
    return ident is not None and (st.st_dev, st.st_ino) == ident[:2]


def _close_fd(fd, ident):
    if _still(fd, ident):
        os.close(fd)


def _wait(pid, pidfd, block=False):
    """(ended, code): code is the exit code or -signal, None when another
    waiter in the game took the status and the kernel kept no record."""
    how = os.WEXITED | _WALL | (0 if block else os.WNOHANG)
    try:
        try:
            info = os.waitid(_P_PIDFD, pidfd, how) if pidfd is not None else os.waitid(os.P_PID, pid, how)
        except OSError as e:
            if e.errno != errno.EINVAL or pidfd is None:
                raise
            info = os.waitid(os.P_PID, pid, how)  # a kernel before 5.4: by process id
    except ChildProcessError:
        info = False
    except InterruptedError:
        return _wait(pid, pidfd, block)
    if info is None:
        return False, None
    if info:
        return True, info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
    if pidfd is not None and _PIDFD_EXIT_INFO:
        buf = bytearray(64)
        buf[0:8] = _PIDFD_INFO_EXIT.to_bytes(8, "little")
        try:
            fcntl.ioctl(pidfd, _PIDFD_GET_INFO, buf)
        except OSError:
            return True, None
        if int.from_bytes(buf[0:8], "little") & _PIDFD_INFO_EXIT:
            status = int.from_bytes(buf[60:64], "little", signed=True)
            return True, -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    return True, None


def _after_fork_in_child():
    for helper in list(_live):
        helper._let_go()


os.register_at_fork(after_in_child=_after_fork_in_child)


class _Helper:
    def __init__(self, name, argv):
        self._name = name
        self._argv = argv
        self._ep = select.epoll()
        self._ep_id = _identity(self._ep.fileno())
        self._pid = None
        self._sock = self._sock_id = None
        self._pidfd = self._pidfd_id = None
        self._eof = False
        self._gone = None  # (code or None) once the process has ended
        self._gone_bytes = 0
        self._lost = False
        self._forked = False
        self._frame_bytes = 0
        self._in = b""
        self._skip = False
        self._out = b""
        self._armed = False
        self._err = ""
        self._err_kind = ""
        self._queue = collections.deque()
        self._restart_at = None
        self._recheck = False
        self._restarts = []
        self._unsupported = False
        self._old = None  # (pid, pidfd, pidfd identity, deadline): a dock moved away from
        self._quit_asked = False  # the tray said "command quit" and reads no more
        self._token = ""  # an activation token for the command line that follows
        self._said = None  # the exit code its last line stated
        self._settled = False  # the last frame left nothing to do but wait
        self._check_at = 0.0  # when the descriptors' identity is looked at next
        self._stopped = False
        _live.add(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def __del__(self):
        # As subprocess does for a child never waited for.
        if not getattr(self, "_stopped", True):
            warnings.warn(f"mossgrove.{type(self).__name__} was never stopped", ResourceWarning, source=self)

    # -- the descriptor and events --

    def fileno(self):
        """A descriptor for the game's poll or epoll: readable when events() has something."""
        self._check_fds()
        return self._ep.fileno()

    def next_event(self):
        """The next event, or None; never blocks."""
        if self._queue:
            return self._queue.popleft()  # queued events need no descriptor
        if self._forked:
            return None
        self._check_due()
        if self._quiet():
            self._frame_bytes = 0
            return None
        self._check_fds()  # something happened: every descriptor is looked at before use
        self._flush()
        self._reap_old(False)
        drained = True
        if not self._queue:
            drained = self._read()
            if not self._queue:
                self._reap(drained)
            if self._restart_at is not None and time.monotonic() >= self._restart_at and not self._queue:
                self._restarted()
        if not self._queue:
            self._frame_bytes = 0  # the game's loop ends here; the next frame reads on
            self._settled = drained and self._gone is None
            return None
        return self._queue.popleft()

    def _check_due(self):
        """The descriptors' identity, looked at most every 100 ms: until then a
        descriptor the game closed is one epoll no longer reports, or a call
        that fails."""
        now = time.monotonic()
        if now >= self._check_at:
            self._check_at = now + 0.1
            self._check_fds()

    def _quiet(self):
        """True when the last frame left nothing to do and nothing happened since."""
        if not self._settled or self._recheck or (self._old and self._old[1] is None):
            return False
        due = self.timeout()  # what the timer would say in C
        if due is not None and due <= 0:
            return False
        self._settled = False
        try:
            if self._ep.poll(0):
                return False
        except (OSError, ValueError):
            self._check_at = 0.0  # not our epoll object any more
            return False
        self._settled = True
        return True

    def events(self):
        """Every pending event, without blocking."""
        while True:
            ev = self.next_event()
            if ev is None:
                return
            yield ev

    def timeout(self):
        """Seconds until the library wants a call without the descriptor being
        readable (a restart, a moved dock's deadline), or None. A game that
        polls with a timeout takes the smaller of this and its own."""
        due = [t for t in (self._restart_at, self._old[3] if self._old else None) if t is not None]
        if self._recheck or (self._old and self._old[1] is None):
            due.append(time.monotonic() + 0.02)
        return max(0.0, min(due) - time.monotonic()) if due else None

    # -- descriptors --

    def _check_fds(self):
        """Lets go of every descriptor the game has closed behind the module's
        back; a lost socket ends the helper, to be started again with a new one."""
        if self._forked:
            return
        ids = (self._sock_id, self._pidfd_id, self._old, self._ep_id)
        self._check_fds_now()
        if ids != (self._sock_id, self._pidfd_id, self._old, self._ep_id):
            self._settled = False  # something was lost: the next frame looks at everything

    def _check_fds_now(self):
        if self._sock is not None and not _still(self._sock.fileno(), self._sock_id):
            self._sock.detach()
            self._sock = self._sock_id = None
            self._lost, self._out = True, b""
            if self._pid is not None and self._gone is None:
                os.kill(self._pid, signal.SIGKILL)
        if self._pidfd is not None and not _still(self._pidfd, self._pidfd_id):
            self._pidfd = self._pidfd_id = None
        if self._old and self._old[1] is not None and not _still(self._old[1], self._old[2]):
            self._old = (self._old[0], None, None, self._old[3])
        if not _still(self._ep.fileno(), self._ep_id):
            self._close_ep()
            self._ep = select.epoll()
            self._ep_id = _identity(self._ep.fileno())
            if self._sock is not None and not self._eof:
                self._ep.register(self._sock.fileno(), select.EPOLLIN | (select.EPOLLOUT if self._armed else 0))
            for fd in (self._pidfd, self._old[1] if self._old else None):
                if fd is not None:
                    self._ep.register(fd, select.EPOLLIN)

    def _unwatch(self, fd):
        if fd is not None:
            try:
                self._ep.unregister(fd)
            except (OSError, ValueError):
                pass

    def _drop(self, fd, ident):
        """Stops watching the descriptor and closes it if it is still this module's."""
        self._unwatch(fd)
        _close_fd(fd, ident)

    def _close_sock(self):
        """Closes the socket, or only lets go of it when its number is the game's now."""
        if self._sock is not None:
            if _still(self._sock.fileno(), self._sock_id):
                self._sock.close()
            else:
                self._sock.detach()
        self._sock = self._sock_id = None

    def _close_ep(self):
        """Closes the epoll object, or keeps it forever when its number is the game's now."""
        if _still(self._ep.fileno(), self._ep_id):
            self._ep.close()
        else:
            _orphans.append(self._ep)

    def _let_go(self):
        """In a forked copy of the game: the helpers are not this process's.
        Nothing is unregistered: the epoll set is the parent's too."""
        self._close_sock()
        for fd, ident in ((self._pidfd, self._pidfd_id), self._old[1:3] if self._old else (None, None)):
            _close_fd(fd, ident)
        self._close_ep()
        self._pidfd = self._pid = self._old = self._restart_at = None
        self._queue.clear()
        self._forked = self._stopped = True

    # -- the process --

    def _spawn(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        # A game's SIGCHLD handler must not reap the helper before its pidfd
        # is open: the signal waits, in this thread, until then.
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD})
        try:
            # Default dispositions and nothing blocked, whatever the game has
            # done with its own signals; a session of its own, so that a
            # terminal's ^C reaches the game, which then stops it.
            pid = os.posix_spawnp(self._argv[0], self._argv, os.environ,
                                  file_actions=[(os.POSIX_SPAWN_DUP2, theirs.fileno(), 0),
                                                (os.POSIX_SPAWN_DUP2, theirs.fileno(), 1)],
                                  setsid=True, setsigmask=[], setsigdef=_ALL_SIGNALS)
        except OSError as e:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
            ours.close()
            return e.strerror or str(e)
        finally:
            theirs.close()
        try:
            pidfd = os.pidfd_open(pid)
        except ProcessLookupError:
            pidfd = -1  # ended and reaped already: its status is gone with it
        except (AttributeError, OSError):
            pidfd = None
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        ours.setblocking(False)
        self._pid, self._sock, self._sock_id = pid, ours, _identity(ours.fileno())
        self._eof, self._gone, self._lost, self._in, self._skip = False, None, False, b"", False
        self._out, self._armed, self._err, self._err_kind = b"", False, "", ""
        self._quit_asked, self._said, self._settled, self._token = False, None, False, ""
        self._ep.register(ours.fileno(), select.EPOLLIN)
        if pidfd == -1:
            self._gone, self._gone_bytes = (None,), 0
        elif pidfd is not None:
            self._pidfd, self._pidfd_id = pidfd, _identity(pidfd)
            self._ep.register(pidfd, select.EPOLLIN)
        return None

    def _launch(self):
        why = self._spawn()
        if why is not None:
            self._ended(127, f"cannot start {self._name}: {why}")

    def _forget(self):
        if self._sock is not None:
            self._unwatch(self._sock.fileno())
        self._close_sock()
        self._drop(self._pidfd, self._pidfd_id)
        self._pidfd = self._pidfd_id = self._pid = None
        self._gone = None
        self._out = b""
        self._recheck = False

    def _ended(self, code, why):
        self._forget()
        if code == 3:
            self._unsupported = True
            self._queue.append(Event("unsupported", _clean(why), exit_code=3))
            return
        restart_ms = 0
        if code == 1 or code < 0:
            now = time.monotonic()
            self._restarts = [t for t in self._restarts if now - t < RESTART_WINDOW]
            if len(self._restarts) < RESTARTS:
                wait = BACKOFF_UNIT * (1 << len(self._restarts))
                restart_ms = int(wait * 1000)
                self._restart_at = now + wait
        self._queue.append(Event("ended", _clean(why), exit_code=code, restart_ms=restart_ms))

    def _report_end(self):
        """Tells the game of an end whose lines have all been read. A status
        that the game's own SIGCHLD set-up took, on a kernel before 6.15, is
        told by the helper's last line, "exited N" (N < 0: signal -N); a
        helper that ended without it was killed by SIGKILL, the one signal
        it cannot state."""
        code = self._gone[0]
        if code is None:
            code = self._said if self._said is not None else -signal.SIGKILL
        if self._lost:
            self._ended(-signal.SIGKILL, "the game closed its descriptor")
        else:
            self._ended(code, f"killed by signal {-code}" if code < 0 else self._err)

    def _reap(self, drained):
        """Looks whether the helper's process has ended; once it has and its
        lines are read (or a frame's worth more arrived from a process it left
        behind), the end is reported."""
        if self._pid is None:
            return
        if self._gone is None:
            ended, code = _wait(self._pid, self._pidfd)
            if not ended:
                self._recheck = self._pidfd is None
                return
            self._gone, self._gone_bytes, self._recheck = (code,), 0, False
            self._drop(self._pidfd, self._pidfd_id)
            self._pidfd = self._pidfd_id = None
            drained = self._read()
        if not self._queue and (drained or self._eof or self._sock is None or self._gone_bytes >= _FRAME_BYTES):
            self._report_end()

    def _restarted(self):
        self._restart_at = None
        self._restarts.append(time.monotonic())
        self._launch()
        if self._pid is not None:
            self._queue.append(Event("restarted"))
            self._replay()

    def _replay(self):
        pass

    def _reap_old(self, finish):
        if not self._old:
            return
        pid, pidfd, ident, deadline = self._old
        if finish or time.monotonic() >= deadline:
            _finish(pid, pidfd, deadline)
        elif not _wait(pid, pidfd)[0]:
            return
        self._drop(pidfd, ident)
        self._old = None

    # -- lines --

    def _line(self, line):
        """One line from the helper; only the lines its own kind writes count."""
        tray = self._name == "mossgrove-tray"
        token, self._token = self._token, ""  # a token belongs to the line right after it only
        if tray and line == "ready notify":
            self._queue.append(Event("ready"))
        elif tray and line in ("icon shown", "icon hidden"):
            self._queue.append(Event(line.replace(" ", "_")))
        elif tray and line.startswith("icon unavailable "):
            self._queue.append(Event("unsupported", _clean(line[17:])))  # the tray runs on for its notifications
        elif tray and line.startswith("notifications unavailable "):
            self._queue.append(Event("notifications_unavailable", _clean(line[26:])))
        elif tray and line.startswith("activation-token "):
            self._token = _clean(line[17:])
        elif tray and line.startswith("command "):
            name = _clean(line[8:])
            command = name if name in COMMANDS else "entry" if name in getattr(self, "_entries", {}) else None
            self._queue.append(Event("command", name, command=command, token=token))
            self._quit_asked = self._quit_asked or name == "quit"
        elif not tray and line.startswith("band "):
            try:
                band = tuple(int(v) for v in line.split()[1:5])
            except ValueError:
                return
            if len(band) == 4:
                self._queue.append(Event("band", band=band))
        elif line.startswith("exited ") and line[7:].lstrip("-").isdigit() and len(line) <= 11:
            self._said = int(line[7:])  # its last line, asked for by --exit-line: a code, or -signal
        elif line.startswith(("error failed ", "error unsupported ")):
            self._err_kind, _, msg = line[6:].partition(" ")
            self._err = _clean(msg)

    def _read(self):
        """Reads the helper's lines while the queue has room and this frame's
        share lasts; True when everything written so far has been read. Lines
        already in the buffer come first: the socket may have nothing new."""
        while True:
            while len(self._queue) < _QUEUE - 1 and b"\n" in self._in:
                raw, _, self._in = self._in.partition(b"\n")
                if not self._skip:
                    self._line(raw.rstrip(b"\r").decode("utf-8", "replace"))
                self._skip = False
            if len(self._in) >= _LINE_MAX:  # no line is this long: drop it
                self._in, self._skip = b"", True
            if self._sock is None or self._eof:
                return True
            if len(self._queue) >= _QUEUE - 1 or self._frame_bytes >= _FRAME_BYTES:
                return False
            try:
                data = self._sock.recv(min(_LINE_MAX - len(self._in), _FRAME_BYTES - self._frame_bytes))
            except (BlockingIOError, InterruptedError):
                return True
            except OSError:
                data = b""
            if not data:
                self._eof = True
                self._unwatch(self._sock.fileno())
                continue
            self._frame_bytes += len(data)
            if self._gone is not None:
                self._gone_bytes += len(data)
            self._in += data

    def _flush(self):
        while self._sock is not None and self._out:
            try:
                n = self._sock.send(self._out, socket.MSG_NOSIGNAL | socket.MSG_DONTWAIT)
            except InterruptedError:
                continue
            except BlockingIOError:
                break
            except OSError as e:
                if e.errno in (errno.EBADF, errno.ENOTSOCK):
                    self._check_at = 0.0  # the game closed it
                self._out = b""  # it went away
                break
            self._out = self._out[n:]
        if self._sock is not None and not self._eof and bool(self._out) != self._armed:
            self._armed = bool(self._out)
            self._ep.modify(self._sock.fileno(), select.EPOLLIN | (select.EPOLLOUT if self._armed else 0))

    def _send(self, line):
        """Queues one whole line, or drops it when the helper is not keeping up."""
        data = line.encode("utf-8", "replace")
        if self._sock is None or self._gone is not None or len(self._out) + len(data) > _OUT_MAX:
            return
        if not _same_inode(self._sock.fileno(), self._sock_id):  # never a line into a file of the game's
            self._check_fds()
            return
        self._out += data
        self._flush()

    def _stop(self, stop_line=None):
        """Ends the helper: stop_line is its way to end by itself; a second
        later it is killed. Always reaped. Once only."""
        if self._stopped:
            return
        self._stopped = True
        deadline = time.monotonic() + STOP_SECONDS
        self._check_fds()
        if self._pid is not None:
            if stop_line:
                self._send(stop_line)
            self._flush()
            if self._sock is not None:
                try:
                    self._sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            if self._gone is None:
                # A tray that asked the game to quit waits for the game's end and
                # reads nothing meanwhile; SIGTERM ends it at once, as cleanly as "exit".
                if self._quit_asked:
                    os.kill(self._pid, signal.SIGTERM)
                _finish(self._pid, self._pidfd, deadline)
        self._forget()
        self._reap_old(True)
        self._restart_at = None
        self._close_ep()
        _live.discard(self)


def _finish(pid, pidfd, deadline):
    """Waits for the process until the deadline, then kills it; reaps it in any case."""
    while not _wait(pid, pidfd)[0]:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            _wait(pid, pidfd, block=True)
            return
        if pidfd is not None:
            select.select([pidfd], [], [], left)
        else:
            time.sleep(min(left, 0.005))


class Tray(_Helper):
    """The game's tray icon, menu and notifications."""

    def __init__(self, title=None, relaunch=None, game_pid=None, helpers_dir=None, wait_for_host=True,
                 xembed=True, labels=None, entries=None, hide=None, raise_game=True):
        """labels: the game's own words for the tray's, {"label-quit": "Leave",
        "text-stopped": "{title} fell asleep", ...} (mossgrove-tray(1)'s --label-*
        and --text-* flags without the dashes; other names are ignored). entries:
        up to 8 menu entries of the game's own, [("pause", "Pause"), ...]; chosen,
        they come as a "command" event whose command is "entry" and text the ID.
        hide: the fixed entries the game does not use, ["open_settings", ...].
        raise_game: on X11 and sway a click on the icon, Open adventure panel
        or a notification brings the game's window forward; False when the
        game sees to that itself. A command's event carries its activation token."""
        if relaunch is None:
            if getattr(sys, "frozen", False):
                relaunch = [sys.executable] + sys.argv[1:]
            else:
                script = sys.argv[0] if sys.argv else ""
                relaunch = [sys.executable] + ([os.path.abspath(script)] if script else []) + sys.argv[1:]
        argv = [_find("mossgrove-tray", helpers_dir), "--exit-line", "--game-pid", str(game_pid or os.getpid())]
        if wait_for_host:  # without a tray host: notifications, then the icon when one comes
            argv.append("--wait-for-host")
        if xembed:  # no tray host but an X11 system tray: the icon and menu go there
            argv.append("--xembed")
        argv.append("--report-unavailable")  # a refused icon or notifications: told once
        argv.append("--activation-token")  # a click's token goes with its command
        if raise_game:  # on X11 and sway the tray brings the game's window forward
            argv.append("--raise-game")
        if title is not None:
            argv += ["--title", title]
        for name, text in (labels or {}).items():
            if name.startswith(("label-", "text-")):
                argv += ["--" + name, text]
        self._entries = {}  # ID: {"label": text, state pair: word}, told again to a new tray
        for entry_id, label in entries or ():
            argv += ["--entry", f"{entry_id}={label}"]
            self._entries[entry_id] = {}
        if hide:
            argv += ["--hide", ",".join(hide)]
        super().__init__("mossgrove-tray", argv + ["--"] + list(relaunch))
        self._last_heartbeat = None
        self._tooltip = None
        self._strip = None
        self._launch()

    def heartbeat(self):
        """Callable every frame: at most one line a second goes out."""
        now = time.monotonic()
        if self._sock is None or (self._last_heartbeat is not None and now - self._last_heartbeat < 1.0):
            return
        self._last_heartbeat = now
        self._send("heartbeat\n")

    def tooltip(self, text):
        self._tooltip = _clean(text)
        self._send_tooltip()

    def strip(self, visible):
        self._strip = bool(visible)
        self._send_strip()

    _ENTRY_STATES = {"enabled": 0, "disabled": 0, "checked": 1, "unchecked": 1, "shown": 2, "hidden": 2}

    def entry(self, entry_id, state):
        """Changes the game's own entry: "enabled", "disabled", "checked",
        "unchecked", "shown" or "hidden"."""
        if state not in self._ENTRY_STATES:
            raise ValueError(f"state must be one of {', '.join(self._ENTRY_STATES)}, got {state!r}")
        if entry_id in self._entries:
            self._entries[entry_id][self._ENTRY_STATES[state]] = state
            self._send(f"entry {entry_id} {state}\n")

    def entry_label(self, entry_id, label):
        label = _clean(label)
        if entry_id in self._entries and label:
            self._entries[entry_id]["label"] = label
            self._send(f"entry {entry_id} label {label}\n")

    def _send_entries(self):
        for entry_id, told in self._entries.items():
            if "label" in told:
                self._send(f"entry {entry_id} label {told['label']}\n")
            for pair in range(3):
                if pair in told:
                    self._send(f"entry {entry_id} {told[pair]}\n")

    def notify(self, title, body=""):
        self._send(f"notify {_clean(title)}\t{_clean(body)}\n")

    def _send_tooltip(self):
        self._send(f"tooltip {self._tooltip}\n")

    def _send_strip(self):
        self._send("strip visible\n" if self._strip else "strip hidden\n")

    def _replay(self):
        """A restarted tray is told again what the old one knew."""
        self._last_heartbeat = None
        self.heartbeat()
        if self._tooltip is not None:
            self._send_tooltip()
        if self._strip is not None:
            self._send_strip()
        self._send_entries()

    def stop(self):
        """Says "exit" (the icon goes cleanly; after a quit command, SIGTERM, as the
        tray then only waits for the game to end), waits up to a second, then kills; reaps."""
        self._stop("exit\n")


def _monitor(bounds):
    """The monitor's bounds as (x, y, w, h), or ValueError when they are not
    four whole numbers. An empty or too small monitor is the dock's to
    report, as an event."""
    bounds = tuple(int(v) for v in bounds)
    if len(bounds) != 4:
        raise ValueError(f"monitor must be (x, y, w, h), got {bounds!r}")
    return bounds


class Dock(_Helper):
    """A band along the bottom or top edge of one monitor."""

    def __init__(self, edge, thickness, monitor, helpers_dir=None):
        if edge not in ("top", "bottom"):
            raise ValueError(f"edge must be 'top' or 'bottom', got {edge!r}")
        self._edge, self._thickness, self._helpers_dir = edge, int(thickness), helpers_dir
        self._monitor = _monitor(monitor)
        if self._thickness < 1:
            raise ValueError(f"thickness must be at least 1, got {thickness!r}")
        super().__init__("mossgrove-dock", self._args())
        self._launch()

    def _args(self):
        return [_find("mossgrove-dock", self._helpers_dir), "--exit-line", "--edge", self._edge,
                "--thickness", str(self._thickness),
                "--monitor", ",".join(str(v) for v in self._monitor)]

    def move(self, monitor):
        """The game's window went to another monitor: the band follows. No-op
        when unchanged or empty (a window between two monitors), as in C."""
        monitor = _monitor(monitor)
        if monitor == self._monitor or self._forked or monitor[2] <= 0 or monitor[3] <= 0:
            return
        self._monitor = monitor
        self._argv = self._args()
        if self._unsupported:
            return
        self._check_fds()
        if self._pid is not None and self._gone is None:
            # The old dock releases its band when its input ends; it is reaped
            # later, or killed if it takes longer than a second.
            if self._old:
                self._old = self._old[:3] + (time.monotonic(),)
                self._reap_old(True)
            old = (self._pid, self._pidfd, self._pidfd_id, time.monotonic() + STOP_SECONDS)
            self._pidfd = self._pidfd_id = None
            self._forget()
            self._old = old
            self._launch()
        elif self._restart_at is None:
            self._launch()  # it had ended for good; a new monitor is a new try

    def stop(self):
        """Ends the dock's input (the band is released), waits up to a second, then kills; reaps."""
        self._stop()
