#!/usr/bin/env bash
# Opening a document with pictures (ParseFile, bench/bench_wsu) at 20, 200 and 2000 articles,
# side by side in one run with the JPEG work alone that an open must do for every article
# (decoding the picture and encoding its upload copy): the time per article of both, their
# ratio, how the time per article grows from the smallest to the largest document, and the
# rate at which the largest document's file is read.
#
#   bench/open_by_size.sh BUILD_DIR            (needs BUILD_DIR/bench/bench_wsu)
#   SIZES="20 200" MIN_TIME=0.1 bench/open_by_size.sh BUILD_DIR
#
# Goals: the time per article stays flat (at most 1.2 times the smallest document's) and the
# 2000-article document opens at 200 MB/s or more.
set -euo pipefail
build=${1:-build-release}
sizes=${SIZES:-"20 200 2000"}
min_time=${MIN_TIME:-0.5}
bench=$build/bench/bench_wsu
[ -x "$bench" ] || { echo "open_by_size: $bench is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

filter="^BM_(ParseFile|DecodeEncodeOnly)/($(echo $sizes | tr ' ' '|'))\$"
"$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
  --benchmark_out="$work/out.json" --benchmark_out_format=json > /dev/null 2> "$work/err" ||
  { cat "$work/err" >&2; exit 1; }

python3 - "$work/out.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
per = {}  # (name, articles) -> ms per article, MB/s of the file
for r in runs:
    if r.get("run_type") != "iteration":
        continue
    name, n = r["name"].split("/")[:2]
    n = int(n)
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
    ms = r["real_time"] * unit
    per[(name, n)] = (ms / n, r.get("bytes_per_second", 0.0) / 1e6)
sizes = sorted({n for _, n in per})
print("%9s | %16s %16s %7s | %10s" % ("articles", "open ms/article", "JPEG ms/article", "ratio",
                                      "open MB/s"))
for n in sizes:
    o, mbs = per[("BM_ParseFile", n)]
    j, _ = per[("BM_DecodeEncodeOnly", n)]
    print("%9d | %16.3f %16.3f %7.2f | %10.0f" % (n, o, j, o / j, mbs))
print("ratio: open / the JPEG work alone, per article")
for n in sizes:
    o, _ = per[("BM_ParseFile", n)]
    j, _ = per[("BM_DecodeEncodeOnly", n)]
    print("RESULT\topen a document of %d articles with pictures vs the JPEG work alone\t%.2f ms/article"
          "\t%.2f ms/article\t%.2fx\t-\t-" % (n, o, j, o / j))
small, large = sizes[0], sizes[-1]
if large != small:
    o0, _ = per[("BM_ParseFile", small)]
    o1, mbs = per[("BM_ParseFile", large)]
    growth = o1 / o0
    print("RESULT\topen: time per article at %d vs at %d articles\t%.2f ms\t%.2f ms\t%.2fx\t"
          "<= 1.2x (flat)\t%s" % (large, small, o1, o0, growth, "yes" if growth <= 1.2 else "no"))
    if large >= 2000:
        print("RESULT\topen: rate of reading the %d-article file (by processor time)\t%.0f MB/s\t-\t-\t>= 200 MB/s\t%s"
              % (large, mbs, "yes" if mbs >= 200 else "no"))
PY
