#!/usr/bin/env bash
# Typing into a body of 10 000 words with spell checking on (the en-US dictionary) beside the
# same typing with it off, in one run of the desktop window (offscreen unless QT_QPA_PLATFORM
# says otherwise): the longest and the mean keystroke, from the key press to the window drawn
# again. Goal: no keystroke over 16 ms (one frame) with spell checking on.
#   bench/typing_spelling.sh [BUILD_DIR] [KEYS]     (build first: ninja -C build typing_spelling)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
keys=${2:-500}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$build/bench/typing_spelling" "$keys"
