#!/usr/bin/env bash
# Sets everything up, then scans the bundled sample disk image (an NTFS and a FAT16 partition
# with deleted files) and recovers what it finds into out/recovered/.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
cli=build/cli/vellora-cli
sample=build/fixtures/disk.img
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
