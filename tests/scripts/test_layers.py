#!/usr/bin/env python3
"""Includes point downward: every #include "..." in src/ reaches its own folder or a folder of
a lower layer, in the layer order that docs/architecture.md lists (its ```layers block, the
highest layer first; folders on one line are neighbours that do not include each other). So
the library never reaches the window code, and the document never reaches the page."""

import os
import re
import tempfile
import unittest

SOURCE = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".in")


def read_layers(architecture):
    """The layers of the ```layers block, highest first: a list of lists of folder names."""
    with open(architecture, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"^```layers\n(.*?)^```", text, re.M | re.S)
    if not block:
        raise AssertionError(f"{architecture} has no ```layers block")
    layers = []
    for line in block.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            layers.append(line.split())
    return layers


def check_tree(root):
    """The faults of the tree at root: a list of lines, empty when every include points down."""
    layers = read_layers(os.path.join(root, "docs", "architecture.md"))
    rank = {}
    faults = []
    for height, line in enumerate(reversed(layers)):
        for folder in line:
            if folder in rank:
                faults.append(f"docs/architecture.md: {folder} is listed twice in the layers")
            rank[folder] = height
    src = os.path.join(root, "src")
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in rank:
            faults.append(f"src/{folder} is not in the layers of docs/architecture.md")
    window = layers[0] if layers else []

    for folder in folders:
        for directory, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if not match:
                            continue
                        target = reached(src, directory, match.group(1))
                        if target is None or target == folder or folder not in rank:
                            continue
                        if target not in rank:
                            faults.append(f"{shown}:{number}: includes \"{match.group(1)}\" of "
                                          f"src/{target}, which is not in the layers")
                        elif rank[target] > rank[folder]:
                            what = ("the window code" if target in window and
                                    folder not in window else "a higher layer")
                            faults.append(f"{shown}:{number}: {folder} includes "
                                          f"\"{match.group(1)}\" of {what} ({target})")
                        elif rank[target] == rank[folder]:
                            faults.append(f"{shown}:{number}: {folder} includes "
                                          f"\"{match.group(1)}\" of its neighbour {target}")
    return faults


def reached(src, directory, include):
    """The folder of src/ that an include names, or None for a header from elsewhere."""
    beside = os.path.normpath(os.path.join(directory, include))
    if os.path.exists(beside) and beside.startswith(src + os.sep):
        return os.path.relpath(beside, src).split(os.sep)[0]
    first = include.split("/", 1)[0]
    if "/" in include and os.path.isdir(os.path.join(src, first)):
        return first
    return None


class LayersTest(unittest.TestCase):
    def test_every_include_points_down(self):
        faults = check_tree(SOURCE)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_an_include_against_the_order_is_named(self):
        layers = read_layers(os.path.join(SOURCE, "docs", "architecture.md"))
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
                f.write("# Layers\n\n```layers\n" +
                        "\n".join(" ".join(line) for line in layers) + "\n```\n")
            files = {
                "core/bytes.h": "#pragma once\n#include <string>\n",
                "core/low.h": '#pragma once\n#include "core/bytes.h"\n#include "html/page.h"\n',
                "html/page.h": '#pragma once\n#include "core/bytes.h"\n#include "page_parts.h"\n',
                "html/page_parts.h": "#pragma once\n",
                "upload/run.cpp": '#include "preview/serve.h"\n#include "ui/window.h"\n',
                "preview/serve.h": '#include "html/page.h"\n',
                "ui/window.h": '#include "upload/run.h"\n',
                "cli/main.cpp": '#include "ui/window.h"\n',
            }
            for name in {os.path.dirname(n) for n in files}:
                os.makedirs(os.path.join(root, "src", name))
            for name, text in files.items():
                with open(os.path.join(root, "src", name), "w") as f:
                    f.write(text)
            self.assertEqual(
                check_tree(root),
                ['src/cli/main.cpp:1: cli includes "ui/window.h" of its neighbour ui',
                 'src/core/low.h:3: core includes "html/page.h" of a higher layer (html)',
                 'src/upload/run.cpp:1: upload includes "preview/serve.h" of its neighbour '
                 'preview',
                 'src/upload/run.cpp:2: upload includes "ui/window.h" of the window code (ui)'])

            # A folder of src/ that the order does not place is a fault too.
            os.makedirs(os.path.join(root, "src", "newfolder"))
            self.assertIn("src/newfolder is not in the layers of docs/architecture.md",
                          check_tree(root))


if __name__ == "__main__":
    unittest.main()
