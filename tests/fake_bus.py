"""A session bus that misbehaves while a client connects, for the end-to-end
tests. It listens on the path given and prints "listening", then
"accepted N" for each connection as it comes. The first connection is
treated by FIRST, every later one by LATER:
  mute       says nothing, ever (holding the connection)
  reset      reads the client's first bytes, then closes
  slow       answers "OK <guid>" one byte a second
  garbage    answers a line that is no D-Bus answer
  reject     answers "REJECTED EXTERNAL" to every line
  hellomute  authenticates, then never answers Hello
  malformed  authenticates, then answers Hello with a message of protocol
             version 2
  flood      authenticates, then sends signals without end and never
             answers Hello
  full       (FIRST only) the listen backlog is full for a second (a
             connection of its own waits in it, unaccepted), then every
             connection is LATER's
Usage: fake_bus.py PATH FIRST [LATER]"""

import socket
import sys
import threading
import time

GUID = "0123456789abcdef0123456789abcdef"


def signal_message(serial):
    """A little-endian signal /, a.b.C, with no body."""
    def field(code, sig, value):
        text = value.encode()
        return bytes([code, 1]) + sig.encode() + b"\0" + len(text).to_bytes(4, "little") + text + b"\0"

    def padded(b):
        return b + bytes(-len(b) % 8)
    fields = padded(field(1, "o", "/")) + padded(field(2, "s", "a.b")) + field(3, "s", "C")
    head = b"l\x04\x00\x01" + (0).to_bytes(4, "little") + serial.to_bytes(4, "little")
    return padded(head + len(fields).to_bytes(4, "little") + fields)


def serve(conn, mode):
    with conn:
        try:
            conn.recv(4096)  # the NUL and the first AUTH line, at least
            if mode == "reset":
                return
            if mode == "slow":
                for c in f"OK {GUID}\r\n".encode():
                    conn.sendall(bytes([c]))
                    time.sleep(1)
            elif mode == "garbage":
                conn.sendall(b"\x7fELF nothing of D-Bus here\r\n")
            elif mode == "reject":
                conn.sendall(b"REJECTED EXTERNAL\r\n")
                while conn.recv(4096):
                    conn.sendall(b"REJECTED EXTERNAL\r\n")
            elif mode in ("hellomute", "malformed", "flood"):
                conn.sendall(f"OK {GUID}\r\n".encode())
                got = b""
                while b"BEGIN\r\n" not in got:
                    got += conn.recv(4096)
                if mode == "flood":
                    serial = 1
                    while True:
                        conn.sendall(b"".join(signal_message(serial + i) for i in range(64)))
                        serial += 64
                if mode == "malformed":
                    # A little-endian signal header claiming version 2.
                    conn.sendall(b"l\x04\x00\x02" + bytes(12))
            while conn.recv(4096):
                pass
        except OSError:
            pass


def main(path, first, later):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    filler = None
    if first == "full":
        # Linux queues one connection beyond a backlog of 0: ours.
        listener.listen(0)
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        filler.connect(path)
        first = "mute"
    else:
        listener.listen(8)
    print("listening", flush=True)
    if filler:
        time.sleep(1)
        listener.listen(8)
    n = 0
    while True:
        conn, _ = listener.accept()
        n += 1
        print(f"accepted {n}", flush=True)
        threading.Thread(target=serve, args=(conn, first if n == 1 else later), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else sys.argv[2])
