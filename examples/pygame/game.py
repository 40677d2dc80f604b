#!/usr/bin/python3
"""A small pygame game with a tray icon and a band along its monitor's bottom edge,
through the client library: the helper code is marked "helpers"."""

import argparse
import os
import ctypes
import sys

import pygame
from pygame._sdl2.video import Window

import mossgrove  # client/python/mossgrove.py, beside the game or on PYTHONPATH


class Game:
    def __init__(self):
        self.running, self.panel, self.settings, self.strip, self.level = True, False, False, True, 1
        self.x, self.y, self.dx, self.dy = 100.0, 100.0, 3.0, 2.0
        self.paused = False

    def dispatch(self, command, tray):
        if command in ("open_panel", "open_notification"):
            self.panel = not self.panel
        elif command == "open_settings":
            self.settings = not self.settings
        elif command == "toggle_strip":
            self.strip = not self.strip
            tray.strip(self.strip)
        elif command == "reset_position":
            self.x = self.y = 100.0
        elif command == "quit":
            self.running = False
        elif command == "pause":  # the game's own entry, a check mark
            self.paused = not self.paused
            tray.entry("pause", "checked" if self.paused else "unchecked")

    def frame(self, screen):
        w, h = screen.get_size()
        if not self.paused:
            self.x, self.y = self.x + self.dx, self.y + self.dy
        if not 0 <= self.x <= w - 24:
            self.dx = -self.dx
        if not 0 <= self.y <= h - 24:
            self.dy = -self.dy
        screen.fill((32, 64 if self.settings else 40, 48))
        if self.strip:
            screen.fill((46, 92, 52), (0, h - 24, w, 24))
        screen.fill((230, 200, 90), (int(self.x), int(self.y), 24, 24))
        if self.panel:
            pygame.draw.rect(screen, (200, 200, 220), (w // 4, h // 4, w // 2, h // 2), 1)
        pygame.display.flip()


def monitor_bounds(window):
    """helpers: the bounds of the window's monitor, from the SDL that pygame loaded
    (an SDL_Rect is four ints). SDL on Wayland knows that monitor only a while
    after the window is shown, so the dock starts a second after that; later
    calls move the band if need be."""
    r = (ctypes.c_int * 4)()
    ctypes.CDLL("libSDL2-2.0.so.0").SDL_GetDisplayBounds(window.display_index, r)
    return tuple(r)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=0, help="play this long, then quit")
    parser.add_argument("--stall", type=float, default=0, help="no heartbeats this long once the tray is ready")
    parser.add_argument("--abort", action="store_true", help="crash at the first command")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    pygame.init()
    screen = pygame.display.set_mode((640, 360))
    pygame.display.set_caption("Keepers of Mossgrove")
    window = Window.from_display_module()
    clock, game, start = pygame.time.Clock(), Game(), pygame.time.get_ticks()
    ready_at, last_tip, shown_at = None, -10000, None

    # helpers: relaunched with this command line, with an entry of the game's
    # own; the other words follow the player's language.
    tray = mossgrove.Tray(title="Keepers of Mossgrove", entries=[("pause", "Pause")])
    dock = None
    while game.running and (not args.seconds or pygame.time.get_ticks() - start < args.seconds * 1000):
        for e in pygame.event.get():
            if e.type == pygame.QUIT:
                game.running = False
            if e.type == pygame.WINDOWSHOWN and shown_at is None:
                shown_at = pygame.time.get_ticks()
        if shown_at is not None and pygame.time.get_ticks() - shown_at > 1000:  # helpers
            dock = dock or mossgrove.Dock("bottom", 40, monitor_bounds(window))
            dock.move(monitor_bounds(window))
        stalled = ready_at is not None and pygame.time.get_ticks() - ready_at < args.stall * 1000
        if not stalled:  # helpers: heartbeats, but for a stall (a long level load)
            tray.heartbeat()
        for ev in tray.events():
            if ev.type == "command":
                print("event command", ev.text)
                # helpers: on X11 the tray brings the window forward; on Wayland
                # pygame has no call that takes the click's token.
                if ev.token:
                    print("activation token", ev.token)
                if args.abort:
                    os.abort()  # a crash at the first command
                game.dispatch(ev.text if ev.command == "entry" else ev.command, tray)
                continue
            print("event tray", ev)
            if ev.type == "ready" and ready_at is None:
                ready_at = pygame.time.get_ticks()
                tray.notify("Keepers of Mossgrove", "The grove awaits.\tLevel 1 begins.")
        for ev in dock.events() if dock else ():
            print("event dock", ev)

        if pygame.time.get_ticks() - last_tip > 2000:
            last_tip = pygame.time.get_ticks()
            tray.tooltip(f"Level {game.level}" + (", loading" if stalled else ""))
            game.level += 1
        game.frame(screen)
        clock.tick(60)
    if dock:  # helpers: the band is released and the icon goes; both are reaped
        dock.stop()
    tray.stop()
    pygame.quit()


if __name__ == "__main__":
    main()
