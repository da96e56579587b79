#!/usr/bin/env bash
# Sets everything up, then scans the bundled sample volume.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
sample=build/fixtures/disk.img
echo "== Volumes in the sample disk image"
build/cli/vellora-cli volumes --image "$sample"
for volume in "$sample@1" "$sample@2"; do
    echo "== Deleted files on $volume"
    build/cli/vellora-cli scan -q "$volume" || echo "(scan ended with status $?)"
done
