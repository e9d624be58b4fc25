#!/usr/bin/env bash
# The desktop window with a document of 5000 articles (pictures in every other article)
# beside the same window with an empty document, in one run: time from the start to the
# window shown and idle, resident memory, and the longest frame while scrolling the News
# Editor from the top to the bottom.
#   bench/window_vs_empty.sh [RUNS]        (build first: ninja -C build window_startup)
#   ARTICLES=500 BUILD=build-release bench/window_vs_empty.sh 7
# Goals: the large window is idle within 2x the empty one's time; no frame over 50 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
articles=${ARTICLES:-5000}
build=${BUILD:-build}
bin=$build/bench/window_startup
cli=$build/corvane-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 0 "$articles"; do
  python3 bench/make_large_document.py "$n" "$work/doc$n.json"
  "$cli" import "$work/doc$n.json" -o "$work/doc$n.wsu" >/dev/null
done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_CONFIG_HOME="$work/config"
for ((i = 0; i < runs; i++)); do  # interleaved, so the machine's load falls on both alike
  for n in 0 "$articles"; do "$bin" "$work/doc$n.wsu" >>"$work/results$n" 2>/dev/null; done
done
python3 - "$work/results0" "$work/results$articles" <<'PY'
import json, statistics, sys
def load(p):
    return [json.loads(l) for l in open(p)]
empty, large = load(sys.argv[1]), load(sys.argv[2])
def med(rows, key):
    return statistics.median(r[key] for r in rows)
n = large[0]["articles"]
print(f"{'':22}{'empty':>10}{str(n) + ' articles':>14}{'ratio':>8}")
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
e, l = med(empty, "startup_ms"), med(large, "startup_ms")
print("RESULT\twindow with %d articles idle vs the empty document\t%.1f ms\t%.1f ms\t%.2fx\t<= 2x\t%s"
      % (n, l, e, l / e, "yes" if l / e <= 2 else "no"))
print("RESULT\twindow with %d articles: worst frame while scrolling\t%.1f ms\t-\t-\t<= 50 ms\t%s"
      % (n, worst, "yes" if worst <= 50 else "no"))
PY
