#!/usr/bin/python3
"""A small FTP proxy for the upload tests: it accepts exactly one kind's login sequence
(docs/ftp-proxy-logins.md), logs in to the FTP server on 127.0.0.1 --target-port and then
relays the control connection. Data connections go straight to the server, which listens
on the same address. The kind "http" is an HTTP proxy that opens CONNECT tunnels.

Prints "PORT <n>" first and runs until its parent process ends or --time-limit passes.
Every login it refuses is answered with "530 Unexpected login command".
"""
import argparse
import base64
import os
import socket
import sys
import threading
import time

KINDS = ("http", "open", "site", "transparent", "userpass", "usersite")


def read_line(sock, buf):
    while b"\n" not in buf[0]:
        data = sock.recv(4096)
        if not data:
            raise EOFError()
        buf[0] += data
    line, _, rest = buf[0].partition(b"\n")
    buf[0] = rest
    return line.rstrip(b"\r").decode("latin-1")


def read_reply(sock, buf):
    """One whole reply of the server, as the bytes it sent."""
    first = read_line(sock, buf)
    lines = [first]
    if first[3:4] == "-":
        while True:
            line = read_line(sock, buf)
            lines.append(line)
            if line[:3] == first[:3] and line[3:4] == " ":
                break
    return ("\r\n".join(lines) + "\r\n").encode("latin-1"), int(first[:3])


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relay(a, b, pending=b""):
    if pending:
        b.sendall(pending)
    t = threading.Thread(target=pipe, args=(b, a), daemon=True)
    t.start()
    pipe(a, b)
    t.join()
    a.close()
    b.close()


class Session:
    def __init__(self, args, client):
        self.args = args
        self.client = client
        self.buf = [b""]
        self.server = None
        self.server_buf = [b""]
        self.host = "127.0.0.1:%d" % args.target_port

    def send(self, text):
        self.client.sendall((text + "\r\n").encode("latin-1"))

    def expect(self, wanted):
        line = read_line(self.client, self.buf)
        if line != wanted:
            self.send("530 Unexpected login command")
            raise EOFError()

    def proxy_login(self):
        if self.args.proxy_user:
            self.expect("USER " + self.args.proxy_user)
            self.send("331 Proxy password required")
            self.expect("PASS " + self.args.proxy_password)
            self.send("230 Proxy login accepted")

    def connect_server(self):
        self.server = socket.create_connection(("127.0.0.1", self.args.target_port))
        greeting, _ = read_reply(self.server, self.server_buf)
        return greeting

    def forward(self, line):
        self.server.sendall((line + "\r\n").encode("latin-1"))
        reply, _ = read_reply(self.server, self.server_buf)
        self.client.sendall(reply)

    def run(self):
        a = self.args
        self.send("220 Corvane test proxy (%s) ready" % a.kind)
        if a.kind in ("open", "site"):
            self.proxy_login()
            self.expect(("OPEN " if a.kind == "open" else "SITE ") + self.host)
            self.client.sendall(self.connect_server())
            self.forward_user_pass("USER " + a.user, "PASS " + a.password)
        elif a.kind == "transparent":
            self.proxy_login()
            self.connect_server()
            self.forward_user_pass("USER " + a.user, "PASS " + a.password)
        elif a.kind == "usersite":
            self.proxy_login()
            self.expect("USER %s@%s" % (a.user, self.host))
            self.connect_server()
            self.forward("USER " + a.user)
            self.expect("PASS " + a.password)
            self.forward("PASS " + a.password)
        elif a.kind == "userpass":
            if a.proxy_user:
                self.expect("USER %s@%s@%s" % (a.user, a.proxy_user, self.host))
            else:
                self.expect("USER %s@%s" % (a.user, self.host))
            self.connect_server()
            self.forward("USER " + a.user)
            self.expect("PASS " + a.password + ("@" + a.proxy_password if a.proxy_user else ""))
            self.forward("PASS " + a.password)
        relay(self.client, self.server, self.buf[0])

    def forward_user_pass(self, user, password):
        self.expect(user)
        self.forward(user)
        self.expect(password)
        self.forward(password)


def http_session(args, client):
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = client.recv(4096)
        if not data:
            return
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if args.proxy_user:
        token = base64.b64encode(("%s:%s" % (args.proxy_user, args.proxy_password)).encode())
        if headers.get("proxy-authorization") != "Basic " + token.decode():
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")
            client.close()
            return
    host, _, port = target.rpartition(":")
    if method != "CONNECT" or host != "127.0.0.1":
        client.sendall(b"HTTP/1.1 403 Forbidden\r\n\r\n")
        client.close()
        return
    server = socket.create_connection(("127.0.0.1", int(port)))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    relay(client, server, rest)


def serve(args, client):
    try:
        if args.kind == "http":
            http_session(args, client)
        else:
            Session(args, client).run()
    except (EOFError, OSError, ValueError):
        pass
    finally:
        client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=KINDS, required=True)
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--user", default="corv")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--proxy-user", default="")
    parser.add_argument("--proxy-password", default="")
    parser.add_argument("--time-limit", type=float, default=300)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.2)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    parent = os.getppid()
    deadline = time.monotonic() + args.time_limit
    while time.monotonic() < deadline and os.getppid() == parent:
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        client.settimeout(None)
        threading.Thread(target=serve, args=(args, client), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
