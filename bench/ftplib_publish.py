#!/usr/bin/python3
"""The command sequence of a site update, done with Python's ftplib over one connection:
for every file whose folder differs from the last one's "CWD ~", "CWD folder" (MKD when it
is missing), then for every file STOR. The reference for
bench/publish_vs_lftp.sh. Files are sent in the order given on standard input, one path
relative to SOURCE a line."""
import ftplib
import os
import sys


def main():
    host, port, user, password, source, base = sys.argv[1:7]
    ftp = ftplib.FTP()
    ftp.connect(host, int(port))
    ftp.login(user, password)
    ftp.voidcmd("TYPE I")
    current = None
    for rel in sys.stdin.read().split():
        folder, name = os.path.split(rel)
        target = base + ("/" + folder if folder else "")
        if target != current:
            ftp.voidcmd("CWD ~")
            try:
                ftp.voidcmd("CWD " + target)
            except ftplib.error_perm:
                ftp.voidcmd("MKD " + target)
                ftp.voidcmd("CWD " + target)
            current = target
        with open(os.path.join(source, rel), "rb") as f:
            data = f.read()
        conn = ftp.transfercmd("STOR " + name)
        conn.sendall(data)
        conn.close()
        ftp.voidresp()
    ftp.quit()


if __name__ == "__main__":
    main()
