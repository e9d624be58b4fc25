#!/usr/bin/env bash
# Rebuilds the demo document news.wsu from news.json (and its pictures).
set -euo pipefail
cd "$(dirname "$0")"
cli=${CORVANE_CLI:-../../build/corvane-cli}
"$cli" import news.json -o news.wsu
