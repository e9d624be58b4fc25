#!/usr/bin/python3
"""Writes the JSON of a document with N articles, every other one with a picture, made
from the demo document; `corvane-cli import` turns it into a WSU file.

    make_large_document.py N OUT.json
"""
import json
import os
import sys

demo_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo")


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    with open(os.path.join(demo_dir, "news.json"), encoding="utf-8") as f:
        doc = json.load(f)
    templates = doc["Articles"]
    articles = []
    for i in range(count):
        a = dict(templates[i % len(templates)])
        a["Heading"] = f"{a['Heading']} ({i + 1})"
        a["NewsDate"] = 46000.0 + i
        if i % 2:
            picture = "harbour.jpg" if i % 4 == 1 else "market.jpg"
            a["HasBitmap"] = True
            a["ImageFilename"] = f"Corv{i + 1}.jpg"
            a["ImageAlt"] = f"Picture {i + 1}"
            a["Picture"] = {"file": os.path.join(demo_dir, "pictures", picture)}
        else:
            a["HasBitmap"] = False
            a["ImageFilename"] = ""
            a["ImageAlt"] = ""
            a.pop("Picture", None)
        articles.append(a)
    doc["Articles"] = articles
    doc["ImageCounter"] = count
    if count == 0:
        doc["Articles"] = []
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f)


if __name__ == "__main__":
    main()
