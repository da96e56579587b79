#!/usr/bin/env bash
# Photographs the desktop program under Xvfb: the main window before and after a scan of the
# bundled NTFS fixture (with the sample disk image beside it in the disk list), the scan's
# closing message, the image rule's question, the destination folder dialog, the help, about and
# update-check pages, the settings page and the password dialog.
# Usage: tools/screenshot/screenshot.sh [OUTDIR]   (default: build/screenshots)
# The README's picture, docs/main-window.png, is main-after.png; the help's picture of the list,
# help/images/found-files.png, is help-found-files.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"
[ -f build/build.ninja ] || tools/setup.sh build
cmake --build build --target vellora-screenshot fixtures
# The images under a short, neutral path: it shows in the disk list and the locations.
samples=/tmp/vellora
mkdir -p "$samples"
cp build/fixtures/ntfs.img build/fixtures/disk.img "$samples/"
# Settings of their own, so photographing leaves the user's settings alone.
config=$(mktemp -d)
VELLORA_CONFIG_DIR=$config xvfb-run -a -s "-screen 0 1280x900x24" \
    build/gui/vellora-screenshot "$out" "$samples/ntfs.img" "$samples/disk.img" "$samples/ntfs.img"
rm -f "$samples/ntfs.img" "$samples/disk.img"
rm -rf "$config"
rmdir "$samples" 2>/dev/null || true
echo "Screenshots in $out"
