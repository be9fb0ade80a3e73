#!/usr/bin/env bash
# The main page's benchmark in headless Chromium against the built pages of
# the build tree $1 (bench/main_page.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export TAVRIN_UI_DIST
TAVRIN_UI_DIST=$(realpath -m "$build/ui/dist")
[[ -f $TAVRIN_UI_DIST/index.html ]] || { echo "no built pages in $TAVRIN_UI_DIST" >&2; exit 1; }
cd ui
exec npx --no-install vitest run -c vitest.bench.config.ts --reporter=dot --silent=false
