#!/usr/bin/env python3
"""The archive: with "Keep older articles on archive pages" ticked, the articles past the
display count go onto archive pages made from the news page's template. corvane-cli build
writes them, the preview serves them at their names, nginx (with SSI) serves the built
folder, and every link of every page resolves; every article is on exactly one page; the
pages are valid HTML of the template's doctype (tidy). Against pyftpdlib, a site update sends
only the archive pages that changed and deletes the ones the archive no longer has."""

import html.parser
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
SERVER = os.path.join(SOURCE, "tests", "upload", "ftp_server.py")
PICTURE = os.path.join(SOURCE, "examples", "demo", "pictures", "market.jpg")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
TIDY = shutil.which("tidy")
PASSWORD = "s3cr3t-Pa55"

RTF = ("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
       "Roman;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 %s\r\n\\par }\r\n")

HEAD = ('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">\n'
        '<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
        '<title>Harbour news</title>'
        '<link rel="stylesheet" type="text/css" href="nd.css"></head>\n'
        '<body><!--#include virtual="menu.inc" --><div id="news"><ul>')


def run(*args, timeout=300):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=timeout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def heading(k):
    return "Article %04d" % k


def document(count, display, page_size=0, pictures_every=0, **fields):
    """A document of `count` articles (article k dated k days after the first), the archive
    on; every `pictures_every`th article has a picture."""
    articles = []
    for k in range(count):
        a = {"Heading": heading(k), "NewsDate": 46000.0 + k, "Body": RTF % ("Text of %d" % k)}
        if pictures_every and k % pictures_every == 0:
            a.update({"CanHaveBitmap": True, "HasBitmap": True, "ImageFilename": "p%d.jpg" % k,
                      "ImageAlt": "Picture %d" % k, "Picture": {"file": "market.jpg"}})
        articles.append(a)
    doc = {
        "HTMFileName": "news.htm", "CssName": "nd.css", "ImageDir": "images",
        "BitCheckBox": bool(pictures_every), "ImgElements": "", "MaxWidth": 120, "MaxHeight": 90,
        "Htm1": HEAD, "Htm2": '<div class="article"><h2>', "Htm3": '</h2><p class="date">',
        "Htm4": "</p>", "Htm5": "</div>", "Htm6": "</div></body></html>",
        "BmpHtm01": "<p>", "BmpHtm02": "</p>", "BmpHtm03": "",
        "InCheckBox": True, "InHtm1": "<li>", "InHtm2": "</li>", "InHtm3": "</ul>",
        "SpinEdit1": display, "ArchiveCheckBox": True, "ArchivePageSize": page_size,
        "Articles": articles,
    }
    doc.update(fields)
    return doc


def write_document(folder, doc):
    shutil.copy(PICTURE, os.path.join(folder, "market.jpg"))
    path = os.path.join(folder, "doc.json")
    with open(path, "w") as f:
        json.dump(doc, f)
    wsu = os.path.join(folder, "site.wsu")
    r = run("import", path, "-o", wsu)
    assert r.returncode == 0, r.stderr
    return wsu


class Links(html.parser.HTMLParser):
    """The links, picture and style sheet addresses and anchors of a page."""

    def __init__(self):
        super().__init__()
        self.refs, self.anchors = [], set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and "name" in a:
            self.anchors.add(a["name"])
        for key in ("href", "src"):
            if key in a:
                self.refs.append(a[key])


def crawl(fetch, start):
    """Every page reached from `start` through its links: {path: html}, and the links that
    did not resolve. `fetch(path)` gives (status, bytes)."""
    pages, broken, seen = {}, [], set()
    queue = [start]
    while queue:
        path = queue.pop()
        if path in seen:
            continue
        seen.add(path)
        status, body = fetch(path)
        if status != 200:
            broken.append((path, status))
            continue
        if not path.endswith(".htm"):
            continue
        text = body.decode("windows-1252")
        pages[path] = text
        links = Links()
        links.feed(text)
        for ref in links.refs:
            target, _, fragment = ref.partition("#")
            if not target:  # an anchor of the page itself
                if fragment not in links.anchors:
                    broken.append((path + "#" + fragment, "no anchor"))
                continue
            queue.append(urllib.parse.urljoin(path, urllib.parse.unquote(target)))
    return pages, broken


def articles_of(page):
    return re.findall(r"<h2><a name=\"\d+\">(Article \d{4})</a>", page)


class HttpFetcher:
    def __init__(self, port):
        self.port = port

    def __call__(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request("GET", urllib.parse.quote(path), headers={"Host": "localhost"})
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()


class Nginx:
    """nginx on 127.0.0.1 with SSI on, serving `root`; a config and pid file of its own."""

    def __init__(self, work, root):
        self.port = free_port()
        temp = os.path.join(work, "nginx-tmp")
        os.makedirs(temp, exist_ok=True)
        config = f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  include /etc/nginx/mime.types;
  access_log {work}/nginx-access.log;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    ssi on;
  }}
}}
"""
        path = os.path.join(work, "nginx.conf")
        with open(path, "w") as f:
            f.write(config)
        self.proc = subprocess.Popen([NGINX, "-c", path, "-p", work, "-e",
                                      os.path.join(work, "nginx-error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError("nginx did not start")
                time.sleep(0.05)
        raise RuntimeError("nginx did not listen")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class ArchiveSite(unittest.TestCase):
    """250 articles, ten on the news page: 24 archive pages of ten."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvane-archive-")
        os.chmod(cls.tmp, 0o755)  # nginx's workers may run as another user
        cls.wsu = write_document(cls.tmp, document(250, 10, pictures_every=25))
        os.makedirs(os.path.join(cls.tmp, "WorkDir"))
        for folder in (os.path.join(cls.tmp, "WorkDir"), os.path.join(cls.tmp, "out")):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "menu.inc"), "w") as f:
                f.write('<p class="menu">Harbour menu</p>')
        r = run("build", cls.wsu, "-o", os.path.join(cls.tmp, "out"))
        assert r.returncode == 0, r.stdout + r.stderr
        cls.built = r.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_site(self, pages, broken):
        self.assertEqual(broken, [])
        expected = ["/news.htm"] + ["/news-archive-%d.htm" % n for n in range(1, 25)]
        self.assertEqual(sorted(pages), sorted(expected))
        # Every article exactly once, newest first from the news page through the archive.
        order = []
        for path in expected:
            order += articles_of(pages[path])
            self.assertIn('<p class="menu">Harbour menu</p>', pages[path])  # the include
        self.assertEqual(order, [heading(k) for k in range(249, -1, -1)])
        self.assertEqual(articles_of(pages["/news-archive-24.htm"])[-1], heading(0))

    def test_build_writes_24_archive_pages_and_the_pictures_of_archived_articles(self):
        out = os.path.join(self.tmp, "out")
        names = sorted(os.listdir(out))
        self.assertEqual(len([n for n in names if n.startswith("news-archive-")]), 24, names)
        self.assertNotIn("news-archive-25.htm", names)
        self.assertEqual(sorted(os.listdir(os.path.join(out, "images"))),
                         sorted("p%d.jpg" % k for k in range(0, 250, 25)))
        self.assertIn("archive page 24", self.built)

    def test_the_preview_serves_the_archive_and_every_link_resolves(self):
        proc = subprocess.Popen([CLI, "serve", self.wsu, "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = proc.stdout.readline()
            port = int(re.match(r"http://localhost:(\d+)/", first).group(1))
            fetch = HttpFetcher(port)
            pages, broken = crawl(fetch, "/news.htm")
            self.check_site(pages, broken)
            self.assertEqual(fetch("/news-archive-25.htm")[0], 404)
            # The pages the preview shows are the pages the build wrote (the include aside).
            with open(os.path.join(self.tmp, "out", "news-archive-7.htm"), "rb") as f:
                built = f.read().decode("windows-1252")
            self.assertEqual(pages["/news-archive-7.htm"],
                             built.replace('<!--#include virtual="menu.inc" -->',
                                           '<p class="menu">Harbour menu</p>'))
        finally:
            proc.terminate()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def test_nginx_with_ssi_serves_the_built_folder_and_every_link_resolves(self):
        work = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(work, 0o755)
        web = Nginx(work, os.path.join(self.tmp, "out"))
        try:
            self.check_site(*crawl(HttpFetcher(web.port), "/news.htm"))
        finally:
            web.stop()

    @unittest.skipUnless(TIDY, "tidy is not installed")
    def test_every_page_is_valid_html_of_its_doctype(self):
        out = os.path.join(self.tmp, "out")
        for name in ["news.htm"] + ["news-archive-%d.htm" % n for n in (1, 12, 24)]:
            r = subprocess.run([TIDY, "-q", "-e", "--doctype", "strict", "--show-warnings", "yes",
                                "--input-encoding", "win1252", os.path.join(out, name)],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, name + ": " + r.stderr)


class FtpServer:
    def __init__(self, home, log):
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--home", home, "--password", PASSWORD, "--time-limit", "300",
             "--command-log", log], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class ArchiveUpdate(unittest.TestCase):
    """26 articles, ten on the news page, five on each archive page: four archive pages."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-archive-ftp-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "www"))
        self.log = os.path.join(self.tmp, "commands.log")
        self.ftp = FtpServer(self.home, self.log)
        self.doc = document(26, 10, page_size=5, pictures_every=4, FtpHost="127.0.0.1",
                            FtpPort=str(self.ftp.port), FtpPassive=True, UserName="corv",
                            PassWord=PASSWORD, BaseDir="/www/")
        self.wsu = write_document(self.tmp, self.doc)

    def tearDown(self):
        self.ftp.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def publish(self):
        """Publishes (saving the document) and gives the names stored and deleted."""
        open(self.log, "w").close()
        r = run("publish", self.wsu)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        stored, deleted = set(), set()
        with open(self.log) as f:
            for line in f:
                command, _, name = line.strip().partition(" ")
                if command == "RNTO" or (command == "STOR" and not name.endswith(".corvane-part")):
                    stored.add(name)
                elif command == "DELE" and not name.endswith(".corvane-part"):
                    deleted.add(name)
        return stored, deleted

    def edit(self, change):
        """Changes the saved document through dump and import, as another program would."""
        dumped = os.path.join(self.tmp, "dumped.json")
        r = run("dump", self.wsu, "--with-pictures", "--with-secrets")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        change(doc)
        with open(dumped, "w") as f:
            json.dump(doc, f)
        r = run("import", dumped, "-o", self.wsu)
        self.assertEqual(r.returncode, 0, r.stderr)

    def server_pages(self):
        return sorted(n for n in os.listdir(os.path.join(self.home, "www"))
                      if n.startswith("news-archive-"))

    def test_only_changed_pages_go_and_stale_pages_are_deleted(self):
        stored, deleted = self.publish()
        pages = ["news-archive-%d.htm" % n for n in range(1, 5)]
        self.assertTrue(set(pages) <= stored, stored)
        self.assertIn("p0.jpg", stored)  # the picture of an article on the last archive page
        self.assertEqual(self.server_pages(), pages)

        # Nothing changed: no archive page goes again (the news page and the style sheet do).
        stored, deleted = self.publish()
        self.assertEqual(stored & set(pages), set(), stored)
        self.assertIn("news.htm", stored)
        self.assertEqual(deleted, set())

        # An edited article changes its own page only: article 7 is on archive page 2.
        def edit_seven(doc):
            doc["Articles"][7]["Body"] = RTF % "Text of 7, corrected"
        self.edit(edit_seven)
        stored, deleted = self.publish()
        self.assertEqual(stored & set(pages), {"news-archive-2.htm"}, stored)
        with open(os.path.join(self.home, "www", "news-archive-2.htm"), encoding="cp1252") as f:
            self.assertIn("Text of 7, corrected", f.read())

        # A page missing on the server goes again although it did not change.
        os.remove(os.path.join(self.home, "www", "news-archive-3.htm"))
        stored, deleted = self.publish()
        self.assertEqual(stored & set(pages), {"news-archive-3.htm"}, stored)

        # Deleting an article renumbers the pages: the fourth is no longer there.
        def delete_newest(doc):
            del doc["Articles"][-1]
        self.edit(delete_newest)
        stored, deleted = self.publish()
        self.assertEqual(deleted, {"news-archive-4.htm"})
        self.assertEqual(stored & set(pages), set(pages[:3]))
        self.assertEqual(self.server_pages(), pages[:3])
        with open(os.path.join(self.home, "www", "news-archive-3.htm"), encoding="cp1252") as f:
            last = f.read()
        self.assertIn(heading(0), last)
        self.assertNotIn("Older</a>", last)

        # Turned off, the archive leaves the server.
        def archive_off(doc):
            doc["ArchiveCheckBox"] = False
        self.edit(archive_off)
        stored, deleted = self.publish()
        self.assertEqual(deleted, set(pages[:3]))
        self.assertEqual(self.server_pages(), [])

    def test_the_plan_names_the_archive_pages(self):
        self.publish()
        def edit_seven(doc):
            doc["Articles"][7]["Body"] = RTF % "Text of 7, corrected"
        self.edit(edit_seven)
        r = run("publish", self.wsu, "--dry-run")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"archive page\s+news-archive-2\.htm.*changed since the last update")
        self.assertRegex(r.stdout, r"archive page\s+news-archive-1\.htm.*unchanged and on the server")


if __name__ == "__main__":
    unittest.main()
