"""A hostile X server for the end-to-end tests: it takes the greeting on a
free display's socket and answers with a set-up answer of the shape asked
for, whose counts lie about what follows; or says nothing at all. Prints
the display number once it listens, then serves until killed.
Usage: fake_x_server.py vendor|formats|screens|depths|visuals|silent|whole"""

import os
import socket
import struct
import sys
import threading


def pad4(n):
    return (n + 3) & ~3


def answer(shape, order):
    """The set-up answer: one screen of one depth with one visual, honest
    but for the count the shape names."""
    vendor = b"fake"
    fmt = struct.pack(order + "BBB5x", 24, 32, 32)
    visual = struct.pack(order + "IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0xFF00, 0xFF)
    depth = struct.pack(order + "BxH4x", 24, 1000 if shape == "visuals" else 1)
    screen = struct.pack(order + "IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 1280, 720, 340, 190, 1, 1,
                         0x21, 0, 0, 24, 3 if shape == "depths" else 1)
    body = vendor.ljust(pad4(len(vendor)), b"\0") + fmt + screen + depth + visual
    fixed = struct.pack(order + "IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0,
                        65535 if shape == "vendor" else len(vendor), 65535,
                        3 if shape == "screens" else 1, 255 if shape == "formats" else 1,
                        0, 0, 32, 32, 8, 255)
    rest = fixed + body
    return struct.pack(order + "BxHHH", 1, 11, 0, len(rest) // 4) + rest


def serve(conn, shape):
    with conn:
        head = conn.recv(12, socket.MSG_WAITALL)
        if len(head) < 12:
            return
        order = "<" if head[0:1] == b"l" else ">"
        nlen, dlen = struct.unpack(order + "HH", head[6:10])
        conn.recv(pad4(nlen) + pad4(dlen), socket.MSG_WAITALL)
        if shape != "silent":
            conn.sendall(answer(shape, order))
        while conn.recv(4096):  # whatever comes next, until the client goes
            pass


def main(shape):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for n in range(600, 700):
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{n}")
            break
        except OSError:
            continue
    listener.listen(8)
    print(n, flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, shape), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1])
