#!/usr/bin/python3
"""A pyftpdlib FTP server for the upload tests and benchmarks.

Listens on 127.0.0.1 with a free port, serves the folder --home to the user --user with
password --password, prints "PORT <n>" on its first line of output and runs until its
parent process ends, until --time-limit seconds have passed, or until it is terminated.

Fault switches let a test meet the servers it must survive: --no-home refuses "CWD ~",
--no-epsv answers EPSV and EPRT as unknown commands, --close-during-stor drops the
connection after the first bytes of an upload, --stall COMMAND never answers that command,
--refuse COMMAND answers it as a command the server does not know.
--max-rate BYTES_PER_S slows every data transfer down to that rate, so that a test can watch
a transfer while it runs.
--tls CERT KEY serves FTP over TLS (explicit, AUTH TLS) with that certificate and key and
requires it on the control and the data connections.
"""
import argparse
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", default="corv")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--time-limit", type=float, default=300)
    parser.add_argument("--banner", default="Corvane test server ready.")
    parser.add_argument("--no-home", action="store_true")
    parser.add_argument("--no-epsv", action="store_true")
    parser.add_argument("--close-during-stor", action="store_true")
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--command-log")
    parser.add_argument("--max-rate", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    # RNTO onto a file that exists is refused, as on servers that rename only to a free name.
    parser.add_argument("--no-rename-over", action="store_true")
    args = parser.parse_args()

    BaseFTP, BaseDTP = FTPHandler, DTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        BaseFTP, BaseDTP = TLS_FTPHandler, TLS_DTPHandler

    parent = os.getppid()
    log = open(args.command_log, "a", buffering=1) if args.command_log else None

    class HomeFS(AbstractedFS):
        # "~" is the user's home, the root of this server, unless the server refuses it.
        def ftp2fs(self, ftppath):
            if not args.no_home and (ftppath == "~" or ftppath.startswith("~/")):
                ftppath = "/" + ftppath[1:]
            return AbstractedFS.ftp2fs(self, ftppath)

    class PacedDTPHandler(BaseDTP):
        # Each transfer keeps to --max-rate: after a chunk the channel rests until the
        # bytes moved so far are due.
        def __init__(self, sock, cmd_channel):
            BaseDTP.__init__(self, sock, cmd_channel)
            self._pace_start = None
            self._pace_count = 0
            self._pace_rest = None

        def use_sendfile(self):
            return False

        def _pace(self, count):
            now = time.monotonic()
            if self._pace_start is None:
                self._pace_start = now
            self._pace_count += count
            ahead = self._pace_count / args.max_rate - (now - self._pace_start)
            if ahead <= 0.002 or self._pace_rest is not None:
                return
            events = self.ioloop.READ if self.receive else self.ioloop.WRITE

            def wake():
                self._pace_rest = None
                if not self._closed:
                    self.add_channel(events=events)

            self.del_channel()
            self._pace_rest = self.ioloop.call_later(ahead, wake, _errback=self.handle_error)

        def recv(self, buffer_size):
            chunk = BaseDTP.recv(self, buffer_size)
            self._pace(len(chunk))
            return chunk

        def send(self, data):
            sent = BaseDTP.send(self, data)
            self._pace(sent)
            return sent

        def close(self):
            if self._pace_rest is not None and not self._pace_rest.cancelled:
                self._pace_rest.cancel()
            BaseDTP.close(self)

    DataHandler = PacedDTPHandler if args.max_rate > 0 else BaseDTP

    class CloseDuringStor(DataHandler):
        def handle_read(self):
            DataHandler.handle_read(self)
            if self.tot_bytes_received >= 65536:
                self.cmd_channel.close()

        handle_read_event = handle_read

    class Handler(BaseFTP):
        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write(("PASS ***" if cmd == "PASS" else line) + "\n")
            if cmd in args.stall:
                return  # never answered
            if cmd in args.refuse:
                self.respond("502 Command not implemented.")
                return
            if (cmd == "RNTO" and args.no_rename_over and arg
                    and os.path.exists(self.fs.ftp2fs(arg))):
                self.respond("550 Cannot rename: the file exists.")
                return
            BaseFTP.pre_process_command(self, line, cmd, arg)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = HomeFS
    Handler.banner = args.banner.replace("\\n", "\r\n")
    Handler.dtp_handler = DataHandler
    if args.close_during_stor:
        Handler.dtp_handler = CloseDuringStor
    if args.tls:
        Handler.certfile, Handler.keyfile = args.tls
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    if args.no_epsv:
        Handler.proto_cmds = {k: v for k, v in BaseFTP.proto_cmds.items()
                              if k not in ("EPSV", "EPRT")}

    import logging
    logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)

    deadline = time.monotonic() + args.time_limit
    while time.monotonic() < deadline and os.getppid() == parent:
        server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    server.close_all()


if __name__ == "__main__":
    sys.exit(main())
