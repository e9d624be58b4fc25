#!/usr/bin/env python3
"""Writes a small C program that calls, by address, every function the programs take from the
libraries they load on first use (cmake/on_demand_libraries.txt), so that it links against
those libraries the ordinary way. The program is never run nor installed: the Debian package
asks dpkg-shlibdeps which packages and versions its libraries need, as for the programs' own
linked libraries (cmake/packaging.cmake).

  on_demand_probe.py LIST OUT.c
"""
import sys

src, out = sys.argv[1:3]
functions = []
for line in open(src, encoding="utf-8"):
    line = line.split("#", 1)[0].strip()
    if line and not line.startswith("library "):
        functions.append(line)

lines = ["/* Written by cmake/on_demand_probe.py from cmake/on_demand_libraries.txt. */"]
lines += ["extern void %s(void);" % name for name in functions]
lines += ["typedef void (*function)(void);",
          "static function const used[] = {"]
lines += ["    %s," % name for name in functions]
lines += ["};",
          "int main(int argc, char** argv) {",
          "  (void)argv;",
          "  return used[argc % (int)(sizeof used / sizeof used[0])] == 0;",
          "}", ""]
with open(out, "w", encoding="utf-8") as f:
    f.write("\n".join(lines))
