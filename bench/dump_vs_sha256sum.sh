#!/usr/bin/env bash
# SHA-256 in the programs, in one run: the rate of hashing 64 MB in process with the fastest
# way the processor offers and with the portable code (bench/bench_sha256), and
# `corvane-cli dump` of a 10 000-article document made from the demo (its pictures' checksums
# are SHA-256) beside `sha256sum` of the same file, each a whole process, interleaved rounds.
#
#   bench/dump_vs_sha256sum.sh BUILD_DIR   (needs BUILD_DIR/corvane-cli and bench/bench_sha256)
#   ARTICLES=1000 ROUNDS=3 bench/dump_vs_sha256sum.sh BUILD_DIR
#
# Goals: SHA-256 at 1.2 GB/s or more; the dump within the time sha256sum takes (1.0x).
set -euo pipefail
build=${1:-build-release}
articles=${ARTICLES:-10000}
rounds=${ROUNDS:-9}
cli=$build/corvane-cli
bench=$build/bench/bench_sha256
for tool in "$cli" "$bench"; do
  [ -x "$tool" ] || { echo "dump_vs_sha256sum: $tool is missing" >&2; exit 1; }
done
command -v sha256sum > /dev/null || { echo "dump_vs_sha256sum: sha256sum is missing" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_large_document.py" "$articles" "$work/doc.json"
"$cli" import "$work/doc.json" -o "$work/doc.wsu" > /dev/null

"$bench" --benchmark_out="$work/sha.json" --benchmark_out_format=json > /dev/null 2> "$work/err" ||
  { cat "$work/err" >&2; exit 1; }

median() { sort -n | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
run_time() {
  local start=$EPOCHREALTIME
  "$@" > /dev/null || { echo "dump_vs_sha256sum: $* failed" >&2; exit 1; }
  echo "$EPOCHREALTIME - $start" | bc -l
}
for ((i = 0; i < rounds; ++i)); do
  echo "d $(run_time "$cli" dump "$work/doc.wsu")"
  echo "s $(run_time sha256sum "$work/doc.wsu")"
done > "$work/runs"
dump_s=$(grep '^d ' "$work/runs" | cut -d' ' -f2 | median)
sum_s=$(grep '^s ' "$work/runs" | cut -d' ' -f2 | median)

python3 - "$work/sha.json" "$dump_s" "$sum_s" "$articles" "$(stat -c %s "$work/doc.wsu")" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
dump_s, sum_s, articles, size = float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rate = {}
for r in runs:
    if r.get("run_type") == "iteration" and "bytes_per_second" in r:
        rate["portable" if r["name"].endswith("portable:1") else "fastest"] = r["bytes_per_second"] / 1e9
fast, portable = rate.get("fastest", 0.0), rate.get("portable", 0.0)
print("SHA-256 of 64 MB in process: %.2f GB/s (portable code %.2f GB/s)" % (fast, portable))
print("dump of %d articles (%d bytes): %.1f ms; sha256sum of the file: %.1f ms"
      % (articles, size, dump_s * 1000, sum_s * 1000))
print("RESULT\tsha256 of 64 MB in process vs the portable code\t%.2f GB/s\t%.2f GB/s\t%.2fx\t"
      ">= 1.2 GB/s\t%s" % (fast, portable, fast / portable if portable else 0, "yes" if fast >= 1.2 else "no"))
ratio = dump_s / sum_s
print("RESULT\tdump of %d articles vs sha256sum of the file\t%.1f ms\t%.1f ms\t%.2fx\t<= 1.0x\t%s"
      % (articles, dump_s * 1000, sum_s * 1000, ratio, "yes" if ratio <= 1.0 else "no"))
PY
