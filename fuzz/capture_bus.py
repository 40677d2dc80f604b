"""Records what a session bus sends its clients, as seeds for the bus fuzz
targets: listens on LISTEN, passes each connection on to the bus socket BUS,
and when it closes writes OUT/auth-N (the bus's authentication lines, each
chunk ended by a 0xff byte, for bus_auth_fuzz) and OUT/stream-N (every byte
after them, for bus_message_fuzz and bus_wire_fuzz).
Usage: capture_bus.py BUS LISTEN OUT"""

import os
import selectors
import socket
import sys
import threading


def relay(client, n, bus_path, out):
    bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bus.connect(bus_path)
    auth, stream, begun = bytearray(), bytearray(), False
    sel = selectors.DefaultSelector()
    sel.register(client, selectors.EVENT_READ, bus)
    sel.register(bus, selectors.EVENT_READ, client)
    sent = bytearray()
    try:
        while True:
            for key, _ in sel.select():
                data = key.fileobj.recv(65536)
                if not data:
                    raise EOFError
                key.data.sendall(data)
                if key.fileobj is client:
                    sent += data
                    begun = begun or b"BEGIN\r\n" in sent
                elif begun:
                    stream += data
                else:
                    auth += data + b"\xff"
    except (EOFError, OSError):
        pass
    for name, data in (("auth", auth), ("stream", stream)):
        if data:
            with open(os.path.join(out, f"{name}-{n}"), "wb") as f:
                f.write(data)
    client.close()
    bus.close()


def main(bus_path, listen, out):
    os.makedirs(out, exist_ok=True)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(listen)
    server.listen(8)
    print("listening", flush=True)
    n = 0
    while True:
        client, _ = server.accept()
        n += 1
        threading.Thread(target=relay, args=(client, n, bus_path, out), daemon=True).start()


if __name__ == "__main__":
    main(*sys.argv[1:4])
