#!/usr/bin/python3
"""Peak resident memory of opening a document full of large pictures.

Makes a document of about 17 MB with 30 articles, each with a 7000 x 7000 picture (a gentle
gradient stored as a quality-100 grey JPEG of about 600 KB, made by cjpeg from Debian's
libjpeg-turbo-progs; a colour one cannot be that small at quality 100), then measures with /usr/bin/time -v the peak resident memory of
`corvane-cli dump` and `corvane-cli build` for each program given, side by side:

    pictures_memory.py [--keep DIR] [--pictures N] NAME=CORVANE_CLI [NAME=CORVANE_CLI ...]

for instance `pictures_memory.py before=/path/to/old/corvane-cli after=build/corvane-cli`;
the ratios are against the first program.
The document is made with the first program's `import`. Opening such a document should stay
within 300 MB.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SIDE = 7000


def gradient_ppm(path, variant):
    """A SIDE x SIDE gentle gradient: red grows to the right, green downwards, blue by
    variant."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (SIDE, SIDE))
        row = bytearray(SIDE * 3)
        row[0::3] = bytes(90 + x * 16 // SIDE for x in range(SIDE))
        row[2::3] = bytes([60 + 40 * variant]) * SIDE
        for y in range(SIDE):
            row[1::3] = bytes([90 + y * 16 // SIDE]) * SIDE
            f.write(row)


def make_document(cli, folder, count):
    pictures = []
    for variant in range(3):
        ppm = os.path.join(folder, "gradient.ppm")
        gradient_ppm(ppm, variant)
        jpeg = subprocess.run(["cjpeg", "-grayscale", "-quality", "100", ppm], check=True,
                              stdout=subprocess.PIPE).stdout
        os.remove(ppm)
        pictures.append(jpeg)
    articles = []
    for i in range(count):
        articles.append({
            "Heading": f"Picture {i + 1}",
            "NewsDate": 46000.0 + i,
            "Body": f"Article {i + 1} with a large picture.",
            "CanHaveBitmap": True,
            "HasBitmap": True,
            "ImageUploaded": False,
            "ImageFilename": f"Big{i + 1}.jpg",
            "ImageAlt": f"Gradient {i + 1}",
            "Picture": {"base64": base64.b64encode(pictures[i % 3]).decode("ascii")},
        })
    doc = {"BitCheckBox": True, "MaxWidth": 9999, "MaxHeight": 9999, "SpinEdit1": count,
           "HTMFileName": "news.htm", "ImageDir": "images", "Articles": articles}
    source = os.path.join(folder, "big.json")
    with open(source, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    wsu = os.path.join(folder, "big.wsu")
    subprocess.run([cli, "import", source, "-o", wsu], check=True, stdout=subprocess.DEVNULL)
    os.remove(source)
    return wsu, [len(p) for p in pictures]


def peak_kb(command):
    """Runs the command under /usr/bin/time -v; returns (exit status, peak RSS in KB)."""
    result = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return result.returncode, int(match.group(1)) if match else -1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", metavar="NAME=CORVANE_CLI")
    parser.add_argument("--keep", help="make the document in this folder and keep it")
    parser.add_argument("--pictures", type=int, default=30)
    args = parser.parse_args()
    programs = [p.split("=", 1) for p in args.programs]
    if shutil.which("cjpeg") is None:
        sys.exit("cjpeg is missing (Debian package libjpeg-turbo-progs)")
    folder = args.keep or tempfile.mkdtemp(prefix="corvane-pictures-")
    os.makedirs(folder, exist_ok=True)
    try:
        wsu, sizes = make_document(programs[0][1], folder, args.pictures)
        print(f"document: {os.path.getsize(wsu) / 1e6:.1f} MB, {args.pictures} pictures of "
              f"{SIDE} x {SIDE}, {min(sizes) // 1024}-{max(sizes) // 1024} KB each")
        print(f"{'program':<12}{'dump MB':>10}{'build MB':>10}{'dump ratio':>12}{'build ratio':>12}")
        reference = None
        for name, cli in programs:
            out = os.path.join(folder, "site-" + name)
            dump = peak_kb([cli, "dump", wsu])
            build = peak_kb([cli, "build", "-o", out, "--date-format", "%Y-%m-%d", wsu])
            shutil.rmtree(out, ignore_errors=True)

            def show(r):
                return f"{r[1] / 1024:.0f}" + ("" if r[0] == 0 else f" (exit {r[0]})")
            reference = reference or (dump[1], build[1])
            print(f"{name:<12}{show(dump):>10}{show(build):>10}"
                  f"{dump[1] / reference[0]:>12.3f}{build[1] / reference[1]:>12.3f}")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
