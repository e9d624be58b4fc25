#!/usr/bin/python3
"""The command sequence of a site update, done with Python's ftplib over one connection:
for every file whose folder differs from the last one's "CWD ~", "CWD folder" (MKD when it
is missing), then for every file STOR under the temporary name and RNFR/RNTO to its own
name. The reference for
bench/publish_vs_lftp.sh. Files are sent in the order given on standard input, one path
relative to SOURCE a line. A seventh argument, a CA file, makes it FTP over TLS (FTP_TLS,
PROT P) trusting that certificate."""
import ftplib
import os
import ssl
import sys


class ReusingFTP_TLS(ftplib.FTP_TLS):
    """FTP_TLS whose data connections resume the control connection's TLS session, as
    servers such as vsftpd require."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


def main():
    host, port, user, password, source, base = sys.argv[1:7]
    if len(sys.argv) > 7:
        context = ssl.create_default_context(cafile=sys.argv[7])
        context.check_hostname = False
        # TLS 1.3 hands its session out after the handshake, too late for Python to resume
        # it on the next connection.
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        ftp = ReusingFTP_TLS(context=context)
    else:
        ftp = ftplib.FTP()
    ftp.connect(host, int(port))
    ftp.login(user, password)
    if len(sys.argv) > 7:
        ftp.prot_p()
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
        conn = ftp.transfercmd("STOR " + name + ".corvane-part")
        conn.sendall(data)
        if isinstance(conn, ssl.SSLSocket):
            conn.unwrap()  # TLS's end of data: the upload is whole
        conn.close()
        ftp.voidresp()
        ftp.rename(name + ".corvane-part", name)
    ftp.quit()


if __name__ == "__main__":
    main()
