#!/usr/bin/env bash
# Opening a document with pictures (ParseFile, bench/bench_wsu) at 20, 200, 2000 and 10 000
# articles, side by side in one run with reading its file (`cat FILE > /dev/null`, spawned
# from the same benchmark): the time of both, their ratio, how the time per article grows
# from the smallest to the largest document, and the rate at which the largest document's
# file is read.
#
#   bench/open_by_size.sh BUILD_DIR            (needs BUILD_DIR/bench/bench_wsu)
#   SIZES="20 200" MIN_TIME=0.1 bench/open_by_size.sh BUILD_DIR
#
# Goals: the time per article stays flat (at most 1.2 times the smallest document's), the
# largest document opens within 3 times the time of reading its file, and the 2000-article
# document or a larger one opens at 200 MB/s or more.
set -euo pipefail
build=${1:-build-release}
sizes=${SIZES:-"20 200 2000 10000"}
min_time=${MIN_TIME:-0.5}
bench=$build/bench/bench_wsu
[ -x "$bench" ] || { echo "open_by_size: $bench is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

filter="^BM_(ParseFile|CatFile)/($(echo $sizes | tr ' ' '|'))\$"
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
print("%9s | %12s %12s %7s | %16s %10s" % ("articles", "open ms", "cat ms", "ratio",
                                         "open ms/article", "open MB/s"))
for n in sizes:
    o, mbs = per[("BM_ParseFile", n)]
    c, _ = per[("BM_CatFile", n)]
    print("%9d | %12.2f %12.2f %7.2f | %16.4f %10.0f" % (n, o * n, c * n, o / c, o, mbs))
print("ratio: open / cat FILE > /dev/null, of the same file")
for n in sizes:
    o, _ = per[("BM_ParseFile", n)]
    c, _ = per[("BM_CatFile", n)]
    last = n == sizes[-1] and n >= 10000
    print("RESULT\topen a document of %d articles with pictures vs cat FILE > /dev/null\t%.2f ms"
          "\t%.2f ms\t%.2fx\t%s\t%s" % (n, o * n, c * n, o / c, "<= 3.0x" if last else "-",
                                         ("yes" if o / c <= 3.0 else "no") if last else "-"))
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
