"""A game in Python for tests/e2e_bindings.sh: the tray with an entry of its
own clicked, a band, both stopped, through the module as a game uses it. The
helpers and the library are in the folder given as the first argument."""

import sys
import time

import mossgrove


def next_event(helper):
    for _ in range(1000):
        ev = helper.next_event()
        if ev is not None:
            return ev
        time.sleep(0.01)
    raise SystemExit("no event within 10 s")


def main(folder):
    with mossgrove.Tray(title="Hüter", helpers_dir=folder, relaunch=["/bin/true"],
                        labels={"label-quit": "Schluss", "label-bogus": "x"}, entries=[("pause", "Pause")],
                        hide=["open_settings"], raise_game=False) as tray:
        print("tray", next_event(tray))
        ev = next_event(tray)
        print("tray", ev, f"(entry {ev.text})" if ev.command == "entry" else "")
        with mossgrove.Dock("bottom", 40, (0, 0, 100, 100), helpers_dir=folder) as dock:
            print("dock", next_event(dock))
    print("stopped")


if __name__ == "__main__":
    main(sys.argv[1])
