#!/usr/bin/env bash
# corvane-cli rtf2html against Debian's unrtf --html on the same article bodies, side by side
# in one run, each as a whole process reading the body on standard input: the median wall
# time of several runs, the peak memory, and the ratio of the times.
#
# Usage: bench/rtf_vs_unrtf.sh [BUILD_DIR]
#   BUILD_DIR is a Release build with the benchmarks (default build-release):
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_GUI=OFF
#   ninja -C build-release corvane-cli bench_rtf
set -euo pipefail

build=${1:-build-release}
cli=$build/corvane-cli
gen=$build/bench/bench_rtf
for tool in "$cli" "$gen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "rtf_vs_unrtf: $tool is missing" >&2; exit 1; }
done
command -v unrtf > /dev/null || { echo "rtf_vs_unrtf: unrtf is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --write-bodies "$work"

# One run: prints the wall seconds and the peak resident kilobytes.
measure() {
  local input=$1
  shift
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$work/rss" "$@" < "$input" > /dev/null 2> "$work/err"; then
    echo "rtf_vs_unrtf: $* failed on $input" >&2
    cat "$work/err" >&2
    exit 1
  fi
  local end=$EPOCHREALTIME
  echo "$(echo "$end - $start" | bc -l) $(cat "$work/rss")"
}

# The median time and the largest peak memory of n runs.
series() {
  local n=$1
  shift
  local i
  for ((i = 0; i < n; ++i)); do measure "$@"; done |
    sort -n | awk '{t[NR] = $1; if ($2 > m) m = $2} END {print t[int((NR + 1) / 2)], m}'
}

printf '%-6s %10s | %12s %10s | %12s %10s | %8s\n' body bytes "corvane ms" "peak MB" \
  "unrtf ms" "peak MB" "ratio"
for size in 64KB 1MB 8MB; do
  body=$work/body-$size.rtf
  bytes=$(stat -c %s "$body")
  read -r ct cm < <(series 9 "$body" "$cli" rtf2html)
  read -r ut um < <(series 3 "$body" unrtf --html)
  printf '%-6s %10d | %12.1f %10.1f | %12.1f %10.1f | %7.1fx\n' "$size" "$bytes" \
    "$(echo "$ct * 1000" | bc -l)" "$(echo "$cm / 1024" | bc -l)" \
    "$(echo "$ut * 1000" | bc -l)" "$(echo "$um / 1024" | bc -l)" "$(echo "$ut / $ct" | bc -l)"
done
echo "ratio: unrtf time / corvane-cli time (medians of 9 and 3 runs); peak MB: maximum resident set"
