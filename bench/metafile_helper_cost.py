#!/usr/bin/env python3
"""What drawing each metafile in the helper process costs beside drawing it in the program:
bench_metafile's two runs for the test data's EMF and WMF, side by side in one run.

    bench/metafile_helper_cost.py BUILD_DIR [MIN_TIME]

Prints one RESULT line a file for bench/run-all: the helper's wall time a metafile, the
in-process time, their ratio, and whether the helper's extra cost stays within 25 ms (the
time a person waits for a picture they attach without noticing)."""

import json
import subprocess
import sys

GOAL_MS = 25.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    min_time = sys.argv[2] if len(sys.argv) > 2 else "0.5"
    out = subprocess.run([build + "/bench/bench_metafile", "--benchmark_format=json",
                          "--benchmark_min_time=" + min_time],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        where = "helper" if "InHelper" in b["name"] else "here"
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(b["label"], where)] = b["real_time"] * scale
    for label in sorted({label for label, _ in times}):
        helper, here = times[(label, "helper")], times[(label, "here")]
        met = "yes" if helper - here <= GOAL_MS else "no"
        print("%s: helper %.2f ms, in the program %.3f ms" % (label, helper, here))
        print("RESULT\tmetafile %s\t%.2f ms\t%.3f ms\t%.0f\textra <= %.0f ms\t%s"
              % (label, helper, here, helper / here, GOAL_MS, met))


if __name__ == "__main__":
    main()
