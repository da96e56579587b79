#!/usr/bin/env bash
# Times the exFAT deleted-file scan of vellora-cli against fls (The Sleuth Kit) on an exFAT
# volume of 100,000 files made with the real tools.
#
#   bench/exfat_scan_bench.sh make   [WORKDIR]           build WORKDIR/exfat-bench.img (once, as root)
#   bench/exfat_scan_bench.sh run    VELLORA_CLI [WORKDIR] [RUNS]
#   bench/exfat_scan_bench.sh device VELLORA_CLI [WORKDIR] [RATE]
#
# The volume (1 GiB, 4 KiB clusters, made by mkfs.exfat) receives FILES files (default 100000)
# in 100 folders through exfat-fuse, which as root mounts only a block device: the image is
# attached to a free loop device. Afterwards every other file of 95 folders is deleted and the
# last 5 folders are deleted whole, so the scan lists deleted files of live folders and of
# deleted ones. The image lives outside the repository (default /tmp/bench-exfat) and is sparse.
# Needs mkfs.exfat, mount.exfat-fuse, losetup, python3, bc and fls.
#
# `device` attaches the image as a read-only loop device with the read-ahead of a USB stick and
# runs our scan (the default row limit and --limit 0) and `fls -r -d -p` through
# bench/device_scan_bench.sh: cold, unthrottled and held to RATE MB/s (default 30), with time,
# bytes and requests of each.
set -euo pipefail

mode=${1:-}
shift || true

make_image() {
    local dir=${1:-/tmp/bench-exfat}
    local files=${FILES:-100000}
    local image=$dir/exfat-bench.img
    local mnt=$dir/mnt
    mkdir -p "$dir" "$mnt"
    if [[ -f $image.done ]]; then
        echo "image exists: $image"
        return
    fi
    rm -f "$image"
    truncate -s 1G "$image"
    mkfs.exfat -c 4K -L BENCH "$image" >/dev/null
    local loop
    loop=$(losetup -f --show "$image")
    trap 'umount "$mnt" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true' EXIT
    mount.exfat-fuse "$loop" "$mnt"
    python3 - "$mnt" "$files" <<'PY'
import os, shutil, sys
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
        ext = ("txt", "jpg", "doc", "bin")[n % 4]
        with open(os.path.join(path, f"file {n:06d}.{ext}"), "wb") as f:
            f.write(large if n % 8 == 7 else small)
        n += 1
# Every other file of the first 95 folders, then the last 5 folders whole.
for d in range(folders):
    path = os.path.join(root, f"Folder {d:03d}")
    if d >= 95:
        shutil.rmtree(path)
        continue
    for name in sorted(os.listdir(path)):
        if int(name[5:11]) % 2:
            os.remove(os.path.join(path, name))
PY
    sync
    umount "$mnt"
    losetup -d "$loop"
    trap - EXIT
    touch "$image.done"
    echo "made $image"
}

# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

run_bench() {
    local cli=$1 dir=${2:-/tmp/bench-exfat} runs=${3:-5}
    local image=$dir/exfat-bench.img
    [[ -f $image.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    compare_with_fls "$cli" "$image" "$runs"
}

# Ours against `fls -r -d -p` on a loop device, cold, unthrottled and at RATE MB/s.
device_bench() {
    local dir=${2:-/tmp/bench-exfat}
    [[ -f $dir/exfat-bench.img.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    device_against_fls "$1" "$dir/exfat-bench.img" "${3:-30}"
}

case $mode in
    make) make_image "$@" ;;
    run) run_bench "$@" ;;
    device) device_bench "$@" ;;
    *) sed -n 2,19p "$0"; exit 2 ;;
esac
