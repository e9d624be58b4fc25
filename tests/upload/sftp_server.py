#!/usr/bin/python3
"""A paramiko SFTP server for the upload tests and benchmarks.

Listens on 127.0.0.1 with a free port, serves the folder --home to the user --user with
password --password (and, with --authorized-key FILE, to that public key), identifies itself
with the host key --host-key (an Ed25519 private key file in OpenSSH's form), prints "PORT <n>" on its first line of output and runs until its parent process
ends, until --time-limit seconds have passed, or until it is terminated.

The login folder is the served folder, named "/" to the client. --stall OP never answers that
SFTP request (open, write, read, stat, mkdir, remove, rename); --refuse OP answers that request
as one the server does not offer; --write-delay S rests S seconds after
each write, so that a test can cancel a transfer while it runs. --log FILE records each
request, one a line. --read-on answers every read past the end of a file with bytes, so that
the file never ends; --read-trickle S answers each read with one byte after S seconds;
--claim-size N gives every file's size as N bytes.

--keyboard-interactive N offers only the keyboard-interactive login in place of the password:
N rounds, each asking one hidden "Password: " prompt that the password answers; with
--echoed-prompt each round first asks a prompt whose answer is shown, which must come back
empty. The log names each round answered and the outcome.
"""
import argparse
import os
import socket
import sys
import threading
import time

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface
from paramiko.sftp import (SFTP_FAILURE, SFTP_NO_SUCH_FILE, SFTP_OK, SFTP_OP_UNSUPPORTED,
                           SFTP_PERMISSION_DENIED)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", default="corv")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--authorized-key")
    parser.add_argument("--time-limit", type=float, default=300)
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--write-delay", type=float, default=0)
    parser.add_argument("--read-on", action="store_true")
    parser.add_argument("--read-trickle", type=float, default=0)
    parser.add_argument("--claim-size", type=int, default=-1)
    parser.add_argument("--log")
    parser.add_argument("--keyboard-interactive", type=int, default=0, metavar="ROUNDS")
    parser.add_argument("--echoed-prompt", action="store_true")
    args = parser.parse_args()

    parent = os.getppid()
    home = os.path.realpath(args.home)
    host_key = paramiko.Ed25519Key.from_private_key_file(args.host_key)
    allowed_key = None
    if args.authorized_key:
        with open(args.authorized_key) as f:
            kind, blob = f.read().split()[:2]
        allowed_key = blob
    log = open(args.log, "a", buffering=1) if args.log else None

    def note(text):
        if log:
            log.write(text + "\n")

    def stall(op):
        if op in args.stall:
            note("STALL " + op)
            time.sleep(3600)

    def local(path):
        # Every path lies below the served folder, "/" being that folder.
        path = os.path.normpath("/" + path.lstrip("/")) if path not in ("", ".") else "/"
        return os.path.join(home, path.lstrip("/"))

    def change(op, path, action):
        # A request that changes the served folder: stalled or noted like the others, an
        # OSError answered with its SFTP status.
        stall(op)
        note(op.upper() + " " + path)
        try:
            action(local(path))
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)
        return SFTP_OK

    class Server(paramiko.ServerInterface):
        rounds = 0

        def check_auth_password(self, username, password):
            if args.keyboard_interactive:
                return paramiko.AUTH_FAILED  # not offered
            ok = username == args.user and password == args.password
            note("AUTH password " + ("ok" if ok else "refused"))
            return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

        def check_auth_publickey(self, username, key):
            ok = username == args.user and allowed_key and key.get_base64() == allowed_key
            return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

        def get_allowed_auths(self, username):
            if args.keyboard_interactive:
                return "keyboard-interactive"
            return "password,publickey" if allowed_key else "password"

        def question(self):
            query = paramiko.InteractiveQuery("Login", "Round %d" % (self.rounds + 1))
            if args.echoed_prompt:
                query.add_prompt("Code shown on your token: ", True)
            query.add_prompt("Password: ", False)
            return query

        def check_auth_interactive(self, username, submethods):
            if not args.keyboard_interactive or username != args.user:
                note("AUTH keyboard-interactive refused")
                return paramiko.AUTH_FAILED
            self.rounds = 0
            return self.question()

        def check_auth_interactive_response(self, responses):
            expected = ([""] if args.echoed_prompt else []) + [args.password]
            if list(responses) != expected:
                note("AUTH keyboard-interactive refused")
                return paramiko.AUTH_FAILED
            self.rounds += 1
            note("AUTH keyboard-interactive round %d answered" % self.rounds)
            if self.rounds < args.keyboard_interactive:
                return self.question()
            note("AUTH keyboard-interactive ok")
            return paramiko.AUTH_SUCCESSFUL

        def check_channel_request(self, kind, chanid):
            return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    class Handle(SFTPHandle):
        def write(self, offset, data):
            stall("write")
            if args.write_delay:
                time.sleep(args.write_delay)
            return SFTPHandle.write(self, offset, data)

        def read(self, offset, length):
            stall("read")
            if args.read_trickle:
                time.sleep(args.read_trickle)
                return b"x"
            data = SFTPHandle.read(self, offset, length)
            if args.read_on and isinstance(data, bytes) and len(data) < length:
                data += b"x" * (length - len(data))
            return data

    class Files(SFTPServerInterface):
        def canonicalize(self, path):
            if path in ("", "."):
                return "/"
            return os.path.normpath("/" + path.lstrip("/")) if path.startswith("/") else os.path.normpath("/" + path)

        def stat(self, path):
            stall("stat")
            note("STAT " + path)
            try:
                attributes = SFTPAttributes.from_stat(os.stat(local(path)))
                if args.claim_size >= 0:
                    attributes.st_size = args.claim_size
                return attributes
            except OSError as e:
                return SFTPServer.convert_errno(e.errno)

        lstat = stat

        def open(self, path, flags, attr):
            stall("open")
            note("OPEN " + path)
            try:
                mode = "rb"
                if flags & os.O_WRONLY or flags & os.O_RDWR:
                    mode = "wb" if flags & os.O_TRUNC or flags & os.O_CREAT else "r+b"
                fd = os.open(local(path), flags, 0o644)
                f = os.fdopen(fd, mode)
            except OSError as e:
                return SFTPServer.convert_errno(e.errno)
            h = Handle(flags)
            h.filename = local(path)
            if "r" in mode:
                h.readfile = f
            if "w" in mode or "+" in mode:
                h.writefile = f
            return h

        def mkdir(self, path, attr):
            return change("mkdir", path, os.mkdir)

        def remove(self, path):
            return change("remove", path, os.remove)

        def rename(self, oldpath, newpath):
            if "rename" in args.refuse:
                note("REFUSED rename " + oldpath)
                return SFTP_OP_UNSUPPORTED
            # As OpenSSH's server and version 3 of the protocol: only onto a free name.
            if os.path.lexists(local(newpath)):
                note("RENAME " + oldpath + " onto the existing " + newpath)
                return SFTP_FAILURE
            return change("rename", oldpath, lambda old: os.rename(old, local(newpath)))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.5)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def serve(conn):
        transport = paramiko.Transport(conn)
        transport.add_server_key(host_key)
        transport.set_subsystem_handler("sftp", SFTPServer, Files)
        try:
            transport.start_server(server=Server())
            while transport.is_active():
                time.sleep(0.2)
        except Exception as e:  # a client that went away
            note("ERROR " + str(e))
        finally:
            transport.close()

    end = time.time() + args.time_limit
    while time.time() < end and os.getppid() == parent:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
