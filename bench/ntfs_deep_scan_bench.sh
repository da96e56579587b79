#!/usr/bin/env bash
# Times a deep NTFS scan (vellora-cli scan --deep) against dd reading the same volume with
# O_DIRECT in 4 MiB requests, both cold, on a read-only loop device, unthrottled and held to
# RATE MB/s (bench/device_scan_bench.sh). The deep scan reads the whole volume once; it should
# keep close to dd's pace. The volume (SIZE, default 4G) is made with mkntfs and filled to nine
# tenths with random bytes through an ntfs-3g mount, so every read reaches the backing file.
#
#   bench/ntfs_deep_scan_bench.sh VELLORA_CLI [WORKDIR] [RATE]
#
# Needs root (FUSE mount, loop device), mkntfs, ntfs-3g. Run it under the bench lock:
#   flock /tmp/vellora-bench.lock bench/ntfs_deep_scan_bench.sh build/cli/vellora-cli
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "$1")
dir=${2:-/tmp/bench}
rate=${3:-200}
size=${SIZE:-4G}
image=$dir/ntfs-deep-$size.img
mkdir -p "$dir"
if [[ ! -f $image.done ]]; then
    mnt=$dir/mnt-deep
    mkdir -p "$mnt"
    rm -f "$image"
    truncate -s "$size" "$image"
    mkntfs -F -Q -q -c 4096 "$image" >/dev/null 2>&1
    ntfs-3g "$image" "$mnt"
    bytes=$(stat -c %s "$image")
    head -c $((bytes / 10 * 9)) /dev/urandom >"$mnt/fill.bin" || true
    sync
    umount "$mnt"
    touch "$image.done"
fi
bench/device_scan_bench.sh "$image" "$rate" \
    "dd=dd if={} of=/dev/null bs=4M iflag=direct" \
    "deep=$cli scan -q --deep {}" \
    "normal=$cli scan -q {}"
