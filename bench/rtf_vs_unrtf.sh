#!/usr/bin/env bash
# corvane-cli rtf2html against Debian's unrtf --html on the same article bodies, side by side
# in one run, each as a whole process reading the body on standard input: the median wall
# time of several runs, the peak memory, and the ratio of the times.
#
# Usage: bench/rtf_vs_unrtf.sh [BUILD_DIR]
#   SIZES="1MB 8MB" ROUNDS=3 bench/rtf_vs_unrtf.sh BUILD_DIR   (defaults: 64KB 1MB 8MB, 9 rounds)
#   BUILD_DIR is a Release build with the benchmarks (default build-release):
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_GUI=OFF
#   ninja -C build-release corvane-cli bench_rtf
set -euo pipefail

build=${1:-build-release}
sizes=${SIZES:-"64KB 1MB 8MB"}
cli=$build/corvane-cli
gen=$build/bench/bench_rtf
for tool in "$cli" "$gen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "rtf_vs_unrtf: $tool is missing" >&2; exit 1; }
done
command -v unrtf > /dev/null || { echo "rtf_vs_unrtf: unrtf is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --write-bodies "$work"

# The wall seconds of one run; the command's output is dropped.
run_time() {
  local input=$1
  shift
  local start=$EPOCHREALTIME
  if ! "$@" < "$input" > /dev/null 2> "$work/err"; then
    echo "rtf_vs_unrtf: $* failed on $input" >&2
    cat "$work/err" >&2
    exit 1
  fi
  local end=$EPOCHREALTIME
  echo "$end - $start" | bc -l
}

# The peak resident kilobytes of one run.
peak_kb() {
  local input=$1
  shift
  /usr/bin/time -f %M -o "$work/rss" "$@" < "$input" > /dev/null 2> /dev/null
  cat "$work/rss"
}

median() { sort -n | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }

# What starting a process costs here, taken off every time as hyperfine does: the median of
# runs of a program that does nothing.
spawn=$(for ((i = 0; i < 15; ++i)); do run_time /dev/null /bin/true; done | median)

# Rounds of one run of each command, interleaved so that both meet the same load on the
# machine; prints the median time of each, less the cost of starting a process.
compare() {
  local rounds=$1 body=$2
  local i
  for ((i = 0; i < rounds; ++i)); do
    echo "a $(run_time "$body" "$cli" rtf2html)"
    echo "b $(run_time "$body" unrtf --html)"
  done > "$work/runs"
  local who
  for who in a b; do
    echo "$(grep "^$who " "$work/runs" | cut -d' ' -f2 | median) - $spawn" | bc -l
  done | tr '\n' ' '
  echo
}

printf '%-6s %10s | %12s %10s | %12s %10s | %8s\n' body bytes "corvane ms" "peak MB" \
  "unrtf ms" "peak MB" "ratio"
results=()
for size in $sizes; do
  body=$work/body-$size.rtf
  bytes=$(stat -c %s "$body")
  rounds=${ROUNDS:-9}
  [ "$size" = 8MB ] && [ "$rounds" -gt 3 ] && rounds=3
  read -r ct ut < <(compare "$rounds" "$body")
  cm=$(peak_kb "$body" "$cli" rtf2html)
  um=$(peak_kb "$body" unrtf --html)
  printf '%-6s %10d | %12.1f %10.1f | %12.1f %10.1f | %7.1fx\n' "$size" "$bytes" \
    "$(echo "$ct * 1000" | bc -l)" "$(echo "$cm / 1024" | bc -l)" \
    "$(echo "$ut * 1000" | bc -l)" "$(echo "$um / 1024" | bc -l)" "$(echo "$ut / $ct" | bc -l)"
  # One machine-readable line a size for bench/run-all; the goal holds for 1 MB bodies.
  ratio=$(echo "$ut / $ct" | bc -l)
  goal=- met=-
  [ "$size" = 1MB ] && goal=">= 60x" && met=$(awk -v r="$ratio" 'BEGIN {print ((r >= 60) ? "yes" : "no")}')
  results+=("$(printf 'RESULT\trtf2html %s body vs unrtf --html\t%.1f ms\t%.1f ms\t%.1fx\t%s\t%s' \
    "$size" "$(echo "$ct * 1000" | bc -l)" "$(echo "$ut * 1000" | bc -l)" "$ratio" "$goal" "$met")")
done
printf 'process start (/bin/true, taken off both): %.1f ms\n' "$(echo "$spawn * 1000" | bc -l)"
echo "ratio: unrtf time / corvane-cli time, medians of ${ROUNDS:-9} interleaved runs (at most 3 for 8 MB);"
echo "peak MB: resident set of one more run of each"
printf '%s\n' "${results[@]}"
