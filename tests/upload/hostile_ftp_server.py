#!/usr/bin/python3
"""A hostile FTP server for the upload tests: just enough FTP for a login, the folder
commands and one download, and switches for the ways a server can attack its client.

Listens on 127.0.0.1 with a free port, prints "PORT <n>" on its first line of output and
runs until its parent process ends, until --time-limit seconds have passed, or until it is
terminated. Every folder exists and every upload is taken and dropped.

--padded-greeting BYTES   a multi-line greeting padded with that many bytes of empty lines
--trickle COMMAND         the reply to COMMAND ("GREETING" for the greeting) arrives one
                          byte every --trickle-pause seconds
--flood COMMAND           COMMAND gets preliminary replies, one every 50 ms, for ever
--refuse COMMAND          COMMAND is answered "550 " + --refuse-text
--echo-password           a refused login quotes the password it was given
--echo-padding N          that quote comes after N bytes of padding on the same line
--file-bytes N            RETR sends N bytes (-1: an endless stream) and then 226
--size N                  SIZE answers N (-1: SIZE is not offered)
--announce N              the 150 reply to RETR announces "(N bytes)" (-1: no size)
--data-trickle PAUSE      RETR sends --data-trickle-bytes bytes every PAUSE seconds
--tls CERT KEY            AUTH TLS is offered: the control connection, and with PROT P the
                          data connections, go over TLS with that certificate and key
--list FILE               LIST sends the bytes of FILE as the listing (else LIST is unknown)
--mlsd FILE               FEAT offers MLST and MLSD sends the bytes of FILE
"""
import argparse
import os
import select
import socket
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--password", default="secret")
    parser.add_argument("--time-limit", type=float, default=300)
    parser.add_argument("--padded-greeting", type=int, default=0)
    parser.add_argument("--trickle", action="append", default=[])
    parser.add_argument("--trickle-pause", type=float, default=0.1)
    parser.add_argument("--flood", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--refuse-text", default="Refused.")
    parser.add_argument("--echo-password", action="store_true")
    parser.add_argument("--echo-padding", type=int, default=0)
    parser.add_argument("--data-trickle", type=float, default=0)
    parser.add_argument("--data-trickle-bytes", type=int, default=1)
    parser.add_argument("--file-bytes", type=int, default=1000)
    parser.add_argument("--size", type=int, default=-1)
    parser.add_argument("--announce", type=int, default=-1)
    parser.add_argument("--list")
    parser.add_argument("--mlsd")
    parser.add_argument("--command-log")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    tls = None
    if args.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*args.tls)
    parent = os.getppid()
    log_lock = threading.Lock()
    log = open(args.command_log, "a", buffering=1) if args.command_log else None

    def alive():
        return os.getppid() == parent

    def record(line):
        if log:
            with log_lock:
                log.write(("PASS ***" if line.upper().startswith("PASS") else line) + "\n")

    class Control:
        # The control connection, plain or, after AUTH TLS, over TLS.
        def __init__(self, sock):
            self.sock = sock

        def __getattr__(self, name):
            return getattr(self.sock, name)

        def pending(self):
            return self.sock.pending() if isinstance(self.sock, ssl.SSLSocket) else 0

    def session(conn):
        # Sends wait for a slow client; only the wait for a command looks at the parent.
        conn = Control(conn)
        conn.settimeout(None)
        data_listener = [None]
        state = {"cwd": "/", "prot": False}

        def send(text, command):
            payload = text.encode("latin-1")
            if command in args.trickle:
                for i in range(len(payload)):
                    if not alive():
                        return
                    conn.sendall(payload[i:i + 1])
                    time.sleep(args.trickle_pause)
            else:
                conn.sendall(payload)

        def reply(code, text, command):
            send("%d %s\r\n" % (code, text), command)

        def flood(command):
            while alive():
                conn.sendall(b"150 Still working on it.\r\n")
                time.sleep(0.05)

        def open_data():
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(10)
            data_listener[0] = listener
            return listener.getsockname()[1]

        def take_data():
            listener = data_listener[0]
            data_listener[0] = None
            if listener is None:
                return None
            try:
                data, _ = listener.accept()
            finally:
                listener.close()
            if state["prot"]:
                data = tls.wrap_socket(data, server_side=True)
            return data

        if args.padded_greeting > 0:
            conn.sendall(b"220-Welcome\r\n")
            block = b"\r\n" * 32768
            left = args.padded_greeting
            while left > 0 and alive():
                piece = block[:left]
                conn.sendall(piece)
                left -= len(piece)
            conn.sendall(b"220 Ready.\r\n")
        elif "GREETING" in args.flood:
            flood("GREETING")
            return
        else:
            reply(220, "Hostile test server ready, taking its time.", "GREETING")

        buffer = b""
        while alive():
            if not conn.pending() and not select.select([conn], [], [], 0.2)[0]:
                continue
            chunk = conn.recv(4096)
            if not chunk:
                return
            buffer += chunk
            while b"\r\n" in buffer:
                raw, buffer = buffer.split(b"\r\n", 1)
                line = raw.decode("latin-1")
                record(line)
                command, _, argument = line.partition(" ")
                command = command.upper()
                if command in args.flood:
                    flood(command)
                    return
                if command in args.refuse:
                    reply(550, args.refuse_text, command)
                elif command == "AUTH" and tls and argument.upper() == "TLS":
                    reply(234, "Go ahead with TLS.", command)
                    conn.sock = tls.wrap_socket(conn.sock, server_side=True)
                elif command == "PBSZ" and tls:
                    reply(200, "PBSZ=0", command)
                elif command == "PROT" and tls:
                    state["prot"] = argument.upper() == "P"
                    reply(200, "Protection level set.", command)
                elif command == "USER":
                    reply(331, "Password required.", command)
                elif command == "PASS":
                    if argument == args.password and not args.echo_password:
                        reply(230, "Logged in.", command)
                    else:
                        reply(530, "Login incorrect%s for password %s, try again." %
                              ("." * args.echo_padding, argument), command)
                elif command == "PWD":
                    reply(257, '"%s" is the current directory.' % state["cwd"], command)
                elif command == "CWD":
                    state["cwd"] = argument if argument.startswith("/") else \
                        state["cwd"].rstrip("/") + "/" + argument
                    reply(250, "Directory changed.", command)
                elif command == "MKD":
                    reply(257, '"%s" created.' % argument, command)
                elif command in ("TYPE", "NOOP"):
                    reply(200, "OK.", command)
                elif command == "EPSV":
                    reply(229, "Entering Extended Passive Mode (|||%d|)" % open_data(), command)
                elif command == "PASV":
                    port = open_data()
                    reply(227, "Entering Passive Mode (127,0,0,1,%d,%d)." % (port >> 8, port & 255),
                          command)
                elif command == "SIZE":
                    if args.size < 0:
                        reply(502, "SIZE not implemented.", command)
                    else:
                        reply(213, str(args.size), command)
                elif command == "RETR":
                    announced = " (%d bytes)" % args.announce if args.announce >= 0 else ""
                    reply(150, "Opening BINARY mode data connection for %s%s." % (argument, announced),
                          command)
                    data = take_data()
                    if data is None:
                        reply(425, "Use EPSV first.", command)
                        continue
                    try:
                        piece = bytes(range(256)) * 256
                        left = args.file_bytes
                        while (left < 0 or left > 0) and alive():
                            part = piece if left < 0 else piece[:left]
                            if args.data_trickle:
                                part = part[:args.data_trickle_bytes]
                                time.sleep(args.data_trickle)
                            data.sendall(part)
                            if left > 0:
                                left -= len(part)
                        data.close()
                        reply(226, "Transfer complete.", command)
                    except OSError:
                        data.close()
                        return
                elif command == "FEAT" and args.mlsd:
                    send("211-Features:\r\n MLST type*;size*;modify*;\r\n EPSV\r\n211 End\r\n",
                         command)
                elif (command == "LIST" and args.list) or (command == "MLSD" and args.mlsd):
                    reply(150, "Here comes the listing.", command)
                    data = take_data()
                    if data is None:
                        reply(425, "Use EPSV first.", command)
                        continue
                    with open(args.list if command == "LIST" else args.mlsd, "rb") as f:
                        data.sendall(f.read())
                    data.close()
                    reply(226, "Listing sent.", command)
                elif command == "STOR":
                    reply(150, "Ok to send data.", command)
                    data = take_data()
                    if data is None:
                        reply(425, "Use EPSV first.", command)
                        continue
                    while data.recv(65536):
                        pass
                    data.close()
                    reply(226, "Transfer complete.", command)
                elif command == "DELE":
                    reply(250, "Deleted.", command)
                elif command == "QUIT":
                    reply(221, "Goodbye.", command)
                    return
                else:
                    reply(502, "Command not implemented.", command)

    def run(conn):
        try:
            session(conn)
        except OSError:
            pass
        finally:
            conn.close()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.settimeout(0.2)
    print("PORT %d" % server.getsockname()[1], flush=True)
    deadline = time.monotonic() + args.time_limit
    while time.monotonic() < deadline and alive():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=run, args=(conn,), daemon=True).start()
    server.close()


if __name__ == "__main__":
    sys.exit(main())
