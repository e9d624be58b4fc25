#!/usr/bin/python3
"""A relay for the control connection of an FTP client, which records what the client sends.

Listens on 127.0.0.1 with a free port, prints "PORT <n>" on its first line of output, and
passes each connection on to 127.0.0.1:--target, writing every byte the client sends into
--capture as it goes through. Data connections do not pass here: the client opens them to
the address it reached, at the server's port. Runs until its parent ends, until
--time-limit seconds have passed, or until it is terminated. With --drop-after N the first
connection is cut (both sides closed) once N bytes from the client went through: a line that
drops in the middle of a transfer.
"""
import argparse
import os
import selectors
import socket
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--time-limit", type=float, default=300)
    parser.add_argument("--drop-after", type=int, default=0)
    args = parser.parse_args()

    parent = os.getppid()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.setblocking(False)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    capture = open(args.capture, "ab", buffering=0)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ, None)
    peers = {}
    first = None  # the client side of the first connection
    passed = 0
    deadline = time.monotonic() + args.time_limit
    while time.monotonic() < deadline and os.getppid() == parent:
        for key, _ in sel.select(timeout=0.2):
            if key.data is None:
                client, _ = listener.accept()
                server = socket.create_connection(("127.0.0.1", args.target))
                if first is None:
                    first = client
                peers[client] = (server, True)
                peers[server] = (client, False)
                sel.register(client, selectors.EVENT_READ, "c")
                sel.register(server, selectors.EVENT_READ, "s")
                continue
            sock = key.fileobj
            other, fromClient = peers[sock]
            try:
                chunk = sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                for s in (sock, other):
                    sel.unregister(s)
                    s.close()
                    del peers[s]
                continue
            if fromClient:
                capture.write(chunk)
                if sock is first and args.drop_after:
                    passed += len(chunk)
                    if passed >= args.drop_after:
                        for s in (sock, other):
                            sel.unregister(s)
                            s.close()
                            del peers[s]
                        first = False  # only once
                        continue
            other.sendall(chunk)


if __name__ == "__main__":
    main()
