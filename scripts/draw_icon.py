#!/usr/bin/env python3
"""Draws the tray's built-in icon, tray/icon.png: a 64x64 RGBA emblem of a
small grove (three round tree crowns on trunks over a hill) on a dusk-green
tile with fully transparent rounded corners; every other pixel is opaque.
Run it again after changing the drawing: python3 scripts/draw_icon.py"""
import struct
import zlib
from pathlib import Path

W = H = 64
R = 6  # corner radius


def inside_tile(x, y):
    cx = min(max(x, R), W - 1 - R)
    cy = min(max(y, R), H - 1 - R)
    return (x - cx) ** 2 + (y - cy) ** 2 <= R * R + R


def pixel(x, y):
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    # Sky: a vertical gradient from deep teal to a warm dusk.
    t = y / (H - 1)
    sky = (int(28 + 60 * t), int(58 + 50 * t), int(74 + 20 * t))
    colour = sky
    # The hill.
    if (x - 32) ** 2 / 900 + (y - 70) ** 2 / 400 <= 1:
        colour = (46, 92, 52)
    # Trunks and crowns: (centre x, crown centre y, crown radius).
    for tx, ty, tr in ((18, 30, 9), (32, 22, 12), (47, 31, 8)):
        if abs(x - tx) <= 1 and ty <= y <= 54:
            colour = (92, 64, 40)
        d = (x - tx) ** 2 + (y - ty) ** 2
        if d <= tr * tr:
            shade = 1.0 - 0.35 * (d / (tr * tr))
            colour = (int(70 * shade), int(160 * shade), int(84 * shade))
    # A leaf-bright highlight on the tallest crown.
    if (x - 28) ** 2 + (y - 17) ** 2 <= 6:
        colour = (168, 222, 120)
    return colour + (255,)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(W)] for y in range(H)]
    out = Path(__file__).resolve().parent.parent / "tray" / "icon.png"
    out.write_bytes(png(W, H, rows))
    clear = sum(1 for row in rows for px in row if px[3] == 0)
    print(f"wrote {out}: {out.stat().st_size} bytes, {clear} transparent pixels")


if __name__ == "__main__":
    main()
