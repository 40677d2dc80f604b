"""dbus-broker as a session bus outside systemd, for the end-to-end tests:
listens on PATH and runs dbus-broker-launch with CONF on that socket, as
systemd's socket activation would. Run it in a mount namespace with a
tmpfs on /run/systemd (bwrap): the launcher logs to the journal's socket,
which a child here provides and drains. The launcher reaches its own
manager through DBUS_SESSION_BUS_ADDRESS (another bus, not this one).
Usage: dbus_broker.py PATH CONF"""

import ctypes
import os
import signal
import socket
import sys


def main(path, conf):
    os.makedirs("/run/systemd/journal", exist_ok=True)
    journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    journal.bind("/run/systemd/journal/socket")
    if os.fork() == 0:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # ends with the launcher
        while True:
            journal.recv(65536)
    journal.close()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    if listener.fileno() != 3:
        os.dup2(listener.fileno(), 3)
    os.set_inheritable(3, True)
    os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
    os.execvp("dbus-broker-launch", ["dbus-broker-launch", "--scope", "user", "--config-file", conf])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
