#!/usr/bin/env bash
# Opening documents made from the demo (every other article with a picture) of 10, 100, 1000
# and 10 000 articles in process (ParseFile after reading the file, bench/bench_open), beside
# reading the largest file with `cat FILE > /dev/null`, in one run: the time per article of
# every size, how it grows from the smallest document to the largest, and the largest
# document's opening against reading its file.
#
#   bench/open_large.sh BUILD_DIR        (needs BUILD_DIR/corvane-cli and bench/bench_open)
#   SIZES="10 1000" ROUNDS=5 MIN_TIME=0.1 bench/open_large.sh BUILD_DIR
#
# Goals: the time per article stays flat (at most 1.2 times the smallest document's) and the
# largest document opens within 3 times the reading of its file.
set -euo pipefail
build=${1:-build-release}
sizes=${SIZES:-"10 100 1000 10000"}
rounds=${ROUNDS:-15}
min_time=${MIN_TIME:-0.5}
cli=$build/corvane-cli
bench=$build/bench/bench_open
for tool in "$cli" "$bench"; do
  [ -x "$tool" ] || { echo "open_large: $tool is missing" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
for n in $sizes; do
  python3 "$here/make_large_document.py" "$n" "$work/doc$n.json"
  "$cli" import "$work/doc$n.json" -o "$work/doc$n.wsu" > /dev/null
  files+=("$work/doc$n.wsu")
done
largest=${files[-1]}

"$bench" --benchmark_min_time="$min_time" --benchmark_out="$work/out.json" \
  --benchmark_out_format=json "${files[@]}" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }

# The wall seconds of `cat FILE > /dev/null`, less what starting a process costs here (the
# median of runs of /bin/true), median of interleaved rounds.
median() { sort -n | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
for ((i = 0; i < rounds; ++i)); do
  start=$EPOCHREALTIME; /bin/true; end=$EPOCHREALTIME
  echo "t $(echo "$end - $start" | bc -l)"
  start=$EPOCHREALTIME; cat "$largest" > /dev/null; end=$EPOCHREALTIME
  echo "c $(echo "$end - $start" | bc -l)"
done > "$work/cat"
spawn=$(grep '^t ' "$work/cat" | cut -d' ' -f2 | median)
cat_s=$(grep '^c ' "$work/cat" | cut -d' ' -f2 | median)
cat_ms=$(echo "($cat_s - $spawn) * 1000" | bc -l)

python3 - "$work/out.json" "$cat_ms" "$(stat -c %s "$largest")" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
cat_ms, size = float(sys.argv[2]), int(sys.argv[3])
opened = {}  # articles -> (ms, ms per article)
for r in runs:
    if r.get("run_type") != "iteration" or not r["name"].startswith("open/"):
        continue
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
    n = int(r["articles"])
    ms = r["real_time"] * unit
    opened[n] = (ms, ms / n)
sizes = sorted(opened)
print("%9s | %10s %16s" % ("articles", "open ms", "open us/article"))
for n in sizes:
    print("%9d | %10.2f %16.2f" % (n, opened[n][0], opened[n][1] * 1000))
small, large = sizes[0], sizes[-1]
print("cat of the %d-article file (%d bytes): %.2f ms" % (large, size, cat_ms))
growth = opened[large][1] / opened[small][1]
print("RESULT\topen: time per article at %d vs at %d articles\t%.2f us\t%.2f us\t%.2fx\t"
      "<= 1.2x (flat)\t%s" % (large, small, opened[large][1] * 1000, opened[small][1] * 1000,
                              growth, "yes" if growth <= 1.2 else "no"))
ratio = opened[large][0] / cat_ms
print("RESULT\topen a %d-article document (in process) vs cat FILE > /dev/null\t%.1f ms\t%.1f ms"
      "\t%.2fx\t<= 3x\t%s" % (large, opened[large][0], cat_ms, ratio, "yes" if ratio <= 3 else "no"))
PY
