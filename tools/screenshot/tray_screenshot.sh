#!/usr/bin/env bash
# Photographs the tray menu under Xvfb: trayer docks the program's tray icon at the bottom of
# the screen, a right click opens the menu and the pointer rests on "Exit".
# Usage: tools/screenshot/tray_screenshot.sh [OUTFILE]   (default: build/screenshots/tray-menu.png)
# The README's picture, docs/tray-menu.png, is this one.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "${1:-build/screenshots/tray-menu.png}")
mkdir -p "$(dirname "$out")"
[ -f build/build.ninja ] || tools/setup.sh build
cmake --build build --target vellora-tray-screenshot
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
# Settings and the single-instance socket of their own, so a running copy is not disturbed.
VELLORA_CONFIG_DIR="$scratch/config" XDG_RUNTIME_DIR="$scratch/run" \
xvfb-run -a -s "-screen 0 780x540x24" bash -c '
    trayer --edge bottom --align right --widthtype percent --width 100 --height 26 --SetDockType true \
        --transparent false --tint 0xd6d6d6 &
    sleep 1
    build/gui/vellora-tray-screenshot "$1"
    status=$?
    kill %1 2>/dev/null || true
    exit $status
' tray-screenshot "$out"
