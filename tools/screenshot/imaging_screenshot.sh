#!/usr/bin/env bash
# Photographs "Save disk image..." under Xvfb with openbox, copying a failing disk: the bundled
# FAT32 fixture served by tests/support/faulty_disk.py with bad areas that answer after 20 ms.
# Usage: tools/screenshot/imaging_screenshot.sh OUTDIR [WIDTHxHEIGHT]
# (after building the target vellora-imaging-screenshot). VELLORA_SCREENSHOT_DARK=1 and
# QT_SCALE_FACTOR=2 are passed on.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "$1")
mkdir -p "$out"
work=$(mktemp -d)
mnt=$work/disk
mkdir -p "$mnt"
cleanup() {
    fusermount3 -u -z "$mnt" 2>/dev/null || true
    [ -n "${fuse_pid:-}" ] && wait "$fuse_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
bad=()
for i in $(seq 0 40); do bad+=(--bad "$((0x900000 + i * 0x20000 + 0x1000)):0x200"); done
/usr/bin/python3 tests/support/faulty_disk.py build/fixtures/fat32.img "$mnt" \
    --bad 0x1400000:0x80000 "${bad[@]}" --delay-ms 20 &
fuse_pid=$!
for _ in $(seq 50); do [ -e "$mnt/disk.img" ] && break; sleep 0.1; done
VELLORA_CONFIG_DIR=$work/config xvfb-run -a -s "-screen 0 2600x2000x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    exec "$0" "$@"' build/gui/vellora-imaging-screenshot "$out" "$mnt/disk.img" "$work/copy.img" \
    "${2:-1000x680}"
echo "Screenshots in $out"
