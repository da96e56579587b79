#!/usr/bin/env bash
# Times the NTFS deleted-file scan of vellora-cli against ntfsundelete (ntfs-3g) and fls (The
# Sleuth Kit) on a large NTFS volume made with the real tools.
#
#   bench/ntfs_scan_bench.sh make   [WORKDIR]           build WORKDIR/ntfs-bench.img (once)
#   bench/ntfs_scan_bench.sh run    VELLORA_CLI [WORKDIR] [RUNS]
#
# The volume holds FILES files (default 400000) in nested folders, written through an ntfs-3g
# mount; every other file is deleted afterwards, so a scan lists FILES/2 deleted files. One file
# in four is large enough to be non-resident. The image lives outside the repository (default
# /tmp/bench) and is sparse. Needs root (FUSE mount), mkntfs, ntfs-3g, python3, ntfsundelete
# and fls.
set -euo pipefail

mode=${1:-}
shift || true

make_image() {
    local dir=${1:-/tmp/bench}
    local files=${FILES:-400000}
    local image=$dir/ntfs-bench.img
    local mnt=$dir/mnt
    mkdir -p "$dir" "$mnt"
    if [[ -f $image.done ]]; then
        echo "image exists: $image"
        return
    fi
    rm -f "$image"
    truncate -s 4G "$image"
    mkntfs -F -Q -q -L bench "$image"
    ntfs-3g -o big_writes "$image" "$mnt"
    trap 'umount "$mnt" 2>/dev/null || true' EXIT
    python3 - "$mnt" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
# 20 top folders x 20 subfolders, files spread evenly below them.
tops, subs = 20, 20
per = -(-files // (tops * subs))
small = b"deleted file contents\n"
large = bytes(range(256)) * 20  # 5120 bytes: two 4 KiB clusters
n = 0
for t in range(tops):
    for s in range(subs):
        d = os.path.join(root, f"dir{t:02d}", f"sub{s:02d}")
        os.makedirs(d, exist_ok=True)
        for i in range(per):
            if n == files:
                break
            with open(os.path.join(d, f"file{n:06d}.{('txt', 'jpg', 'doc', 'bin')[n % 4]}"), "wb") as f:
                f.write(large if n % 4 == 3 else small)
            n += 1
for t in range(tops):
    for s in range(subs):
        d = os.path.join(root, f"dir{t:02d}", f"sub{s:02d}")
        for name in os.listdir(d):
            if int(name[4:10]) % 2 == 1:
                os.unlink(os.path.join(d, name))
PY
    umount "$mnt"
    trap - EXIT
    touch "$image.done"
    echo "made $image"
}

# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

run_bench() {
    local cli=$1 dir=${2:-/tmp/bench} runs=${3:-5}
    local image=$dir/ntfs-bench.img
    [[ -f $image.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    local rows
    rows=$("$cli" scan -q --limit 0 "$image" 2>/dev/null | tail -n +2 | wc -l)
    echo "vellora-cli rows: $rows"
    echo "ntfsundelete: $(ntfsundelete --scan "$image" 2>/dev/null | grep 'potentially recoverable')"
    # Warm the page cache once for both.
    "$cli" scan -q --limit 0 "$image" >/dev/null
    ntfsundelete --scan "$image" >/dev/null 2>&1 || true
    local ours=() theirs=()
    for ((i = 0; i < runs; i++)); do
        ours+=("$(seconds "$cli" scan -q --limit 0 "$image")")
        theirs+=("$(seconds ntfsundelete --scan "$image")")
    done
    local m1 m2
    m1=$(printf '%s\n' "${ours[@]}" | median)
    m2=$(printf '%s\n' "${theirs[@]}" | median)
    echo "vellora-cli scan:     ${ours[*]}  median $m1 s"
    echo "ntfsundelete --scan:  ${theirs[*]}  median $m2 s"
    echo "ratio vellora/ntfsundelete: $(echo "$m1 / $m2" | bc -l | cut -c1-6)"
    if [[ ${FLS:-1} == 1 ]]; then
        echo "fls -r -d -p (once):  $(seconds fls -r -d -p "$image") s"
    fi
}

case $mode in
    make) make_image "$@" ;;
    run) run_bench "$@" ;;
    *) sed -n 2,12p "$0"; exit 2 ;;
esac
