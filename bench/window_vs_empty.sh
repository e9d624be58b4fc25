#!/usr/bin/env bash
# The desktop window with a 500-article document (pictures in every other article) beside
# the same window with an empty document, in one run: time from the start to the window
# shown and idle, resident memory, and the longest frame while scrolling the News Editor
# from the top to the bottom.
#   bench/window_vs_empty.sh [RUNS]        (build first: ninja -C build window_startup)
# Goals: the 500-article window is idle within 2x the empty one's time; no frame over 50 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=build/bench/window_startup
cli=build/corvane-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 0 500; do
  python3 bench/make_large_document.py "$n" "$work/doc$n.json"
  "$cli" import "$work/doc$n.json" -o "$work/doc$n.wsu" >/dev/null
done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_CONFIG_HOME="$work/config"
for ((i = 0; i < runs; i++)); do  # interleaved, so the machine's load falls on both alike
  for n in 0 500; do "$bin" "$work/doc$n.wsu" >>"$work/results$n"; done
done
python3 - "$work/results0" "$work/results500" <<'PY'
import json, statistics, sys
def load(p):
    return [json.loads(l) for l in open(p)]
empty, large = load(sys.argv[1]), load(sys.argv[2])
def med(rows, key):
    return statistics.median(r[key] for r in rows)
print(f"{'':22}{'empty':>10}{'500 articles':>14}{'ratio':>8}")
for key, unit in (("startup_ms", "ms"), ("open_ms", "ms"), ("rss_kb", "KB")):
    e, l = med(empty, key), med(large, key)
    print(f"{key + ' (' + unit + ')':22}{e:>10.1f}{l:>14.1f}{l / e:>8.2f}")
worst = max(r["worst_frame_ms"] for r in large)
print(f"{'worst frame (ms)':22}{'':>10}{worst:>14.2f}   over {large[0]['frames']} frames a run")
print(f"{'mean frame (ms)':22}{'':>10}{med(large, 'mean_frame_ms'):>14.2f}")
window = [r["startup_ms"] - r["open_ms"] for r in large]
window_empty = [r["startup_ms"] - r["open_ms"] for r in empty]
print(f"{'window alone (ms)':22}{statistics.median(window_empty):>10.1f}{statistics.median(window):>14.1f}"
      f"{statistics.median(window) / statistics.median(window_empty):>8.2f}   (start-up less the opening)")
PY
