#!/usr/bin/python3
"""A pyftpdlib FTP server for the upload tests and benchmarks.

Listens on 127.0.0.1 with a free port, serves the folder --home to the user --user with
password --password, prints "PORT <n>" on its first line of output and runs until its
parent process ends, until --time-limit seconds have passed, or until it is terminated.

Fault switches let a test meet the servers it must survive: --no-home refuses "CWD ~",
--no-epsv answers EPSV and EPRT as unknown commands, --close-during-stor drops the
connection after the first bytes of an upload, --stall COMMAND never answers that command.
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
    parser.add_argument("--command-log")
    args = parser.parse_args()

    parent = os.getppid()
    log = open(args.command_log, "a", buffering=1) if args.command_log else None

    class HomeFS(AbstractedFS):
        # "~" is the user's home, the root of this server, unless the server refuses it.
        def ftp2fs(self, ftppath):
            if not args.no_home and (ftppath == "~" or ftppath.startswith("~/")):
                ftppath = "/" + ftppath[1:]
            return AbstractedFS.ftp2fs(self, ftppath)

    class CloseDuringStor(DTPHandler):
        def handle_read(self):
            DTPHandler.handle_read(self)
            if self.tot_bytes_received >= 65536:
                self.cmd_channel.close()

        handle_read_event = handle_read

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write(("PASS ***" if cmd == "PASS" else line) + "\n")
            if cmd in args.stall:
                return  # never answered
            FTPHandler.pre_process_command(self, line, cmd, arg)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = HomeFS
    Handler.banner = args.banner.replace("\\n", "\r\n")
    if args.close_during_stor:
        Handler.dtp_handler = CloseDuringStor
    if args.no_epsv:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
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
