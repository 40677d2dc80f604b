"""Tests of the Python binding against fake helpers: shell scripts that play the
tray and the dock and record what the game sent them. The library is the one
$MOSSGROVE_CLIENT_LIBRARY names (the tests' build: restarts after 20 ms)."""

import os
import select
import shutil
import signal
import stat
import tempfile
import unittest

import mossgrove

# Records every line until "exit" (shared with the C library's tests).
TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata")
RECORDER = ". " + os.path.join(TESTDATA, "recorder.sh")
# What every fake sources first: the exit line the real helpers write.
PRELUDE = ". " + os.path.join(TESTDATA, "fake_prelude.sh") + "\n"


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mossgrove-client.")
        os.environ["MOSSGROVE_HELPERS_DIR"] = self.dir
        os.environ["FAKE_DIR"] = self.dir

    def tearDown(self):
        # No helper of any path is left unreaped.
        with self.assertRaises(ChildProcessError):
            os.waitpid(-1, os.WNOHANG | 0x40000000)
        shutil.rmtree(self.dir)

    def fake(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + PRELUDE + body + "\n")
        os.chmod(path, stat.S_IRWXU)

    def file(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def event(self, helper):
        """The next event, waiting on the descriptor (10 s at most)."""
        for _ in range(1000):
            ev = helper.next_event()
            if ev is not None:
                return ev
            select.select([helper], [], [], 0.01)
        self.fail("no event")

    def test_tray_lines_go_out_whole_and_clean(self):
        self.fake("mossgrove-tray", RECORDER)
        tray = mossgrove.Tray(title="Keepers", relaunch=["/bin/true", "again"])
        self.assertEqual(str(self.event(tray)), "ready")
        for _ in range(100):
            tray.heartbeat()
        tray.tooltip("a\tb\nc")
        tray.strip(False)
        tray.notify("Relic\tfound", "The old\ngrove")
        ev = self.event(tray)
        self.assertEqual((ev.type, ev.command, str(ev), ev.token),
                         ("command", "open_panel", "command open_panel", "kwin-5_TIME42"))
        ev = self.event(tray)
        self.assertEqual((ev.command, ev.text, ev.token), (None, "dance", ""))
        tray.stop()
        self.assertEqual(self.file("args"), f"--game-pid {os.getpid()} --wait-for-host --xembed --report-unavailable "
                         "--activation-token --raise-game --title Keepers -- /bin/true again\n")
        self.assertEqual(self.file("log"), "heartbeat\ntooltip a b c\nstrip hidden\nnotify Relic found\tThe old grove\nexit\n")

    def test_gives_up_after_five_restarts(self):
        self.fake("mossgrove-tray", "exit 1")
        tray = mossgrove.Tray()
        waits = []
        while not waits or waits[-1]:
            ev = self.event(tray)
            if ev.type == "ended":
                waits.append(ev.restart_ms)
        self.assertEqual(waits, [20, 40, 80, 160, 320, 0])
        self.assertTrue(str(ev).endswith("gave up after 5 restarts in 10 minutes"))
        tray.heartbeat()
        tray.stop()

    def test_restarted_tray_is_told_the_state_again(self):
        self.fake("mossgrove-tray", r"""if [ ! -e "$FAKE_DIR/once" ]; then : > "$FAKE_DIR/once"; echo ready notify; exit 1; fi
echo ready notify
while IFS= read -r l; do printf '%s\n' "$l" >> "$FAKE_DIR/log"; [ "$l" = exit ] && exit 0; done""")
        tray = mossgrove.Tray()
        tray.tooltip("level 3")
        tray.strip(False)
        self.assertEqual([self.event(tray).type for _ in range(4)], ["ready", "ended", "restarted", "ready"])
        tray.stop()
        self.assertEqual(self.file("log"), "heartbeat\ntooltip level 3\nstrip hidden\nexit\n")

    def test_own_entries_and_labels(self):
        # As in C: the words and entries on the command line, a click as an
        # "entry" command, the entries' changes told again to a new tray.
        self.fake("mossgrove-tray", r"""printf '%s\n' "$@" >> "$FAKE_DIR/args"
if [ ! -e "$FAKE_DIR/once" ]; then : > "$FAKE_DIR/once"; echo ready notify; echo command pause; read -r l; exit 1; fi
echo ready notify
while IFS= read -r l; do printf '%s\n' "$l" >> "$FAKE_DIR/log"; [ "$l" = exit ] && exit 0; done""")
        tray = mossgrove.Tray(relaunch=["game"], labels={"label-quit": "Feierabend", "game-pid": "1", "bogus": "x"},
                              entries=[("pause", "Pause"), ("mute", "Mute")], hide=["open_settings"])
        self.assertEqual(self.event(tray).type, "ready")
        ev = self.event(tray)
        self.assertEqual((ev.command, ev.text), ("entry", "pause"))
        tray.entry("mute", "checked")
        tray.entry("pause", "disabled")
        tray.entry("pause", "enabled")
        tray.entry("nothing", "checked")
        with self.assertRaises(ValueError):
            tray.entry("mute", "explode")
        tray.entry_label("pause", "Resume\nnow")
        self.assertEqual([self.event(tray).type for _ in range(3)], ["ended", "restarted", "ready"])
        tray.stop()
        args = self.file("args").split("\ngame\n")[0]
        self.assertIn("--label-quit\nFeierabend\n--entry\npause=Pause\n--entry\nmute=Mute\n--hide\nopen_settings\n--",
                      args)
        self.assertEqual(args.count("--game-pid"), 1)
        self.assertNotIn("bogus", args)
        self.assertEqual(self.file("log"),
                         "heartbeat\nentry pause label Resume now\nentry pause enabled\nentry mute checked\nexit\n")

    def test_helper_that_stops_reading_costs_nothing(self):
        self.fake("mossgrove-tray", "echo ready notify; exec sleep 1000")
        old = signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        try:
            tray = mossgrove.Tray()
            self.assertEqual(self.event(tray).type, "ready")
            for _ in range(10000):
                tray.notify("flood", "x" * 1000)
            tray.stop()
        finally:
            signal.signal(signal.SIGPIPE, old)

    def test_tray_that_asked_to_quit_is_ended_at_once(self):
        self.fake("mossgrove-tray", r"""trap 'echo term >> "$FAKE_DIR/log"; exit 0' TERM
echo ready notify; echo command quit
while :; do sleep 0.1; done""")
        tray = mossgrove.Tray()
        self.assertEqual([str(self.event(tray)) for _ in range(2)], ["ready", "command quit"])
        tray.stop()
        self.assertEqual(self.file("log"), "term\n")

    def test_dock_band_follows_the_monitor(self):
        self.fake("mossgrove-dock", r"""echo "$@" >> "$FAKE_DIR/args"
echo "band $(echo "$6" | tr , ' ')"
cat > /dev/null
echo "released $6" >> "$FAKE_DIR/log" """)
        dock = mossgrove.Dock("top", 40, (0, 0, 1920, 1080))
        self.assertEqual(str(self.event(dock)), "band 0 0 1920 1080")
        dock.move((0, 0, 1920, 1080))
        dock.move((1920, 0, 1280, 1024))
        self.assertEqual(str(self.event(dock)), "band 1920 0 1280 1024")
        dock.stop()
        self.assertEqual(self.file("args"), "--edge top --thickness 40 --monitor 0,0,1920,1080\n"
                         "--edge top --thickness 40 --monitor 1920,0,1280,1024\n")
        self.assertEqual(sorted(self.file("log").splitlines()), ["released 0,0,1920,1080", "released 1920,0,1280,1024"])

    def test_missing_helper_is_reported_and_harmless(self):
        path = os.environ["PATH"]
        os.environ["PATH"] = self.dir
        try:
            dock = mossgrove.Dock("bottom", 40, (0, 0, 100, 100))
        finally:
            os.environ["PATH"] = path
        ev = self.event(dock)
        self.assertEqual((ev.type, ev.exit_code, ev.restart_ms), ("ended", 127, 0))
        self.assertTrue(str(ev).startswith("failed exit 127: cannot start mossgrove-dock: "), str(ev))
        dock.stop()


    def test_with_stops_and_a_forgotten_handle_warns(self):
        self.fake("mossgrove-tray", RECORDER)
        with self.assertRaises(RuntimeError):
            with mossgrove.Tray(relaunch=["/bin/true"]) as tray:
                self.assertEqual(self.event(tray).type, "ready")
                raise RuntimeError("the game failed")
        self.assertEqual(self.file("log"), "exit\n")  # stopped on the way out
        tray.stop()  # a second stop does nothing
        tray = mossgrove.Tray(relaunch=["/bin/true"])
        self.event(tray)
        with self.assertWarnsRegex(ResourceWarning, "mossgrove.Tray was never stopped"):
            tray.__del__()
        tray.stop()

    def test_dock_arguments_that_can_never_work_raise(self):
        for edge, thickness, monitor in [("left", 40, (0, 0, 100, 100)), ("Top", 40, (0, 0, 100, 100)),
                                         ("top", 0, (0, 0, 100, 100)), ("top", 40, (0, 0, 100))]:
            with self.subTest(edge=edge, thickness=thickness, monitor=monitor):
                with self.assertRaises(ValueError):
                    mossgrove.Dock(edge, thickness, monitor)


if __name__ == "__main__":
    unittest.main()
