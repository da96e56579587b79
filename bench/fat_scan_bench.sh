#!/usr/bin/env bash
# Times the FAT32 deleted-file scan of vellora-cli against fls (The Sleuth Kit) on a FAT32 volume
# of 100,000 files made with the real tools.
#
#   bench/fat_scan_bench.sh make   [WORKDIR]           build WORKDIR/fat32-bench.img (once)
#   bench/fat_scan_bench.sh run    VELLORA_CLI [WORKDIR] [RUNS]
#   bench/fat_scan_bench.sh device VELLORA_CLI [WORKDIR] [RATE]
#
# The volume (1 GiB, 4 KiB clusters, made by mkfs.fat) receives FILES files (default 100000) in
# 100 folders through mtools (mcopy -s of a prepared tree). Afterwards mdel deletes every other
# file of 95 folders and mdeltree deletes the last 5 folders whole, so the scan lists deleted
# files of live folders (first pass) and of deleted folders (second pass). The image lives
# outside the repository (default /tmp/bench-fat) and is sparse. Needs mkfs.fat, mtools, python3,
# bc and fls.
#
# `device` attaches the image as a read-only loop device with the read-ahead of a USB stick and
# runs our scan (the default row limit and --limit 0) and `fls -r -d -p` through
# bench/device_scan_bench.sh: cold, unthrottled and held to RATE MB/s (default 30), with time,
# bytes and requests of each.
set -euo pipefail

mode=${1:-}
shift || true
export MTOOLS_SKIP_CHECK=1

make_image() {
    local dir=${1:-/tmp/bench-fat}
    local files=${FILES:-100000}
    local image=$dir/fat32-bench.img
    local src=$dir/src
    mkdir -p "$dir"
    if [[ -f $image.done ]]; then
        echo "image exists: $image"
        return
    fi
    rm -rf "$image" "$src"
    python3 - "$src" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
folders = 100
per = -(-files // folders)
small = b"deleted file contents\n"
large = bytes(range(256)) * 20  # 5120 bytes: two 4 KiB clusters
n = 0
for d in range(folders):
    path = os.path.join(root, f"Folder {d:03d}")
    os.makedirs(path)
    for i in range(per):
        if n == files:
            break
        # Odd-numbered files are deleted later; their names say so for mdel's wildcard.
        stem = ("gone" if n % 2 else "keep") + f" file {n:06d}"
        ext = ("txt", "jpg", "doc", "bin")[n % 4]
        with open(os.path.join(path, f"{stem}.{ext}"), "wb") as f:
            f.write(large if n % 8 == 7 else small)
        n += 1
PY
    truncate -s 1G "$image"
    mkfs.fat -F 32 -s 8 -n BENCH "$image" >/dev/null
    mcopy -s -Q -i "$image" "$src"/* ::/
    for ((d = 0; d < 95; d++)); do
        mdel -i "$image" "$(printf '::/Folder %03d/gone*' "$d")"
    done
    for ((d = 95; d < 100; d++)); do
        mdeltree -i "$image" "$(printf '::/Folder %03d' "$d")"
    done
    rm -rf "$src"
    touch "$image.done"
    echo "made $image"
}

# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

run_bench() {
    local cli=$1 dir=${2:-/tmp/bench-fat} runs=${3:-5}
    local image=$dir/fat32-bench.img
    [[ -f $image.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    compare_with_fls "$cli" "$image" "$runs"
}

# Ours against `fls -r -d -p` on a loop device, cold, unthrottled and at RATE MB/s.
device_bench() {
    local dir=${2:-/tmp/bench-fat}
    [[ -f $dir/fat32-bench.img.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    device_against_fls "$1" "$dir/fat32-bench.img" "${3:-30}"
}

case $mode in
    make) make_image "$@" ;;
    run) run_bench "$@" ;;
    device) device_bench "$@" ;;
    *) sed -n 2,19p "$0"; exit 2 ;;
esac
