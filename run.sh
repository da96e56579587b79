#!/usr/bin/env bash
# Sets everything up and builds. With a display, starts the desktop program with the bundled
# sample disk image (an NTFS and a FAT16 partition with deleted files) in its disk list.
# Without one, scans the same image from the command line and recovers what it finds into
# out/recovered/.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
sample=build/fixtures/disk.img
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "== Starting vellora-rescue with $sample in its disk list"
    exec build/gui/vellora-rescue "$sample"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the desktop program cannot start."
echo "Running the command-line demo instead."
echo
cli=build/cli/vellora-cli
echo "== Volumes in the sample disk image"
$cli volumes --image "$sample"
for volume in "$sample@1" "$sample@2"; do
    echo
    echo "== Deleted files on $volume"
    $cli scan -q "$volume"
    echo
    echo "== Recovering them, with their former folders, into out/recovered/${volume##*@}"
    $cli recover -q "$volume" --all --original-path --on-conflict overwrite \
        --to "out/recovered/${volume##*@}"
done
