#!/usr/bin/env bash
# Times the NTFS deleted-file scan of vellora-cli against ntfsundelete (ntfs-3g) and fls (The
# Sleuth Kit) on a large NTFS volume made with the real tools.
#
#   bench/ntfs_scan_bench.sh make   [WORKDIR]           build WORKDIR/ntfs-bench.img (once)
#   bench/ntfs_scan_bench.sh run    VELLORA_CLI [WORKDIR] [RUNS]
#   bench/ntfs_scan_bench.sh cold   VELLORA_CLI [WORKDIR] [RUNS]
#   bench/ntfs_scan_bench.sh device VELLORA_CLI [WORKDIR] [RATE]
#
# The volume holds FILES files (default 400000) in nested folders, written through an ntfs-3g
# mount; every other file is deleted afterwards, so a scan lists FILES/2 deleted files. One file
# in four is large enough to be non-resident. The image lives outside the repository (default
# /tmp/bench) and is sparse. Needs root (FUSE mount), mkntfs, ntfs-3g, python3, ntfsundelete
# and fls.
#
# With PICTURES=1 the image is WORKDIR/ntfs-bench-pictures.img and its large files are JPEGs
# (half of them intact, half without their end marker): every deleted one has its first and
# last cluster read for the chance of recovery, as on a camera's card.
#
# `device` attaches the image as a read-only loop device with the read-ahead of a USB stick and
# runs our scan (the default row limit and --limit 0) and `ntfsundelete -s` through bench/device_scan_bench.sh:
# cold, unthrottled and held to RATE MB/s (default 30), with time, bytes and requests of each.
#
# With MIXED=1 the image is WORKDIR/ntfs-bench-mixed.img and holds small files of mixed types:
# three in five are non-resident files of a type the signature table knows (jpg, doc, pdf, png,
# gif, bmp; 1.5 to 6 KiB, half with their signature intact), so that 120,000 of the 200,000
# deleted files have their first cluster (and the JPEGs their last) tested, as on a user's stick.
#
# With USERLIKE=1 the image is WORKDIR/ntfs-bench-userlike.img and is laid out as a user's disk
# is: FILES files written folder by folder (200 folders, as photo imports and downloads are),
# then two whole folders and a random 1 % of the other files deleted, so that the deleted
# records are few and lie mostly together. Every-other-file stays the worst case of the
# scan that reads only the records $MFT's bitmap marks free.
set -euo pipefail

mode=${1:-}
shift || true

make_image() {
    local dir=${1:-/tmp/bench}
    local files=${FILES:-400000}
    local image
    image=$(image_path "$dir")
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
    python3 - "$mnt" "$files" "${PICTURES:-0}" "${MIXED:-0}" "${USERLIKE:-0}" <<'PY'
import os, random, shutil, sys
root, files, pictures = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
mixed = sys.argv[4] == "1"
userlike = sys.argv[5] == "1"
known = (
    ("jpg", b"\xff\xd8\xff\xe0", b"\xff\xd9"),
    ("doc", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\x00", b""),
    ("pdf", b"%PDF-1.", b""),
    ("png", b"\x89PNG\r\n\x1a\n", b""),
    ("gif", b"GIF8", b""),
    ("bmp", b"BM", b""),
)


def mixed_file(n):
    # Files 2k and 2k+1 (the one kept, the one deleted) are alike: three pairs in five are
    # non-resident files of a known type, the rest short texts and unknown binaries.
    k = n // 2
    slot = k % 5
    if slot == 3:
        return "txt", b"deleted file contents\n"
    if slot == 4:
        return "bin", bytes(range(256)) * 8
    ext, head, tail = known[(k // 5 + slot) % len(known)]
    size = 1536 + (k * 617) % 4608
    body = bytes((k + i) & 0xFF for i in range(256)) * (size // 256 + 1)
    if n % 4 < 2:
        data = head + body[: size - len(head) - len(tail)] + tail
    else:
        data = body[:size]
    return ext, data


if userlike:
    # Folder by folder, as imports and downloads fill a disk; then two whole folders and 1 % of
    # the other files deleted, picked with a fixed seed so every image is the same.
    folders = 200
    per = -(-files // folders)
    small = b"deleted file contents\n"
    large = bytes(range(256)) * 20
    types = ("txt", "jpg", "doc", "bin")
    n = 0
    for k in range(folders):
        d = os.path.join(root, "Pictures", f"import{k:03d}")
        os.makedirs(d, exist_ok=True)
        for i in range(per):
            if n == files:
                break
            with open(os.path.join(d, f"file{n:06d}.{types[n % 4]}"), "wb") as f:
                f.write(large if n % 4 == 3 else small)
            n += 1
    rng = random.Random(33)
    gone = {37, 142}
    for k in sorted(gone):
        shutil.rmtree(os.path.join(root, "Pictures", f"import{k:03d}"))
    for k in range(folders):
        if k in gone:
            continue
        d = os.path.join(root, "Pictures", f"import{k:03d}")
        for name in sorted(os.listdir(d)):
            if rng.random() < 0.01:
                os.unlink(os.path.join(d, name))
    sys.exit(0)

# 20 top folders x 20 subfolders, files spread evenly below them.
tops, subs = 20, 20
per = -(-files // (tops * subs))
small = b"deleted file contents\n"
large = bytes(range(256)) * 20  # 5120 bytes: two 4 KiB clusters
types = ("txt", "jpg", "doc", "bin")
if pictures:
    types = ("txt", "jpg", "doc", "jpg")
    jpeg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 20 + b"\xff\xd9"
n = 0
for t in range(tops):
    for s in range(subs):
        d = os.path.join(root, f"dir{t:02d}", f"sub{s:02d}")
        os.makedirs(d, exist_ok=True)
        for i in range(per):
            if n == files:
                break
            if mixed:
                ext, data = mixed_file(n)
                with open(os.path.join(d, f"file{n:06d}.{ext}"), "wb") as f:
                    f.write(data)
                n += 1
                continue
            data = small
            if n % 4 == 3:
                data = large
                if pictures:
                    data = jpeg if n % 8 == 3 else jpeg[:-2]
            with open(os.path.join(d, f"file{n:06d}.{types[n % 4]}"), "wb") as f:
                f.write(data)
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

image_path() {
    if [[ ${PICTURES:-0} == 1 ]]; then
        echo "$1/ntfs-bench-pictures.img"
    elif [[ ${MIXED:-0} == 1 ]]; then
        echo "$1/ntfs-bench-mixed.img"
    elif [[ ${USERLIKE:-0} == 1 ]]; then
        echo "$1/ntfs-bench-userlike.img"
    else
        echo "$1/ntfs-bench.img"
    fi
}

# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

run_bench() {
    local cli=$1 dir=${2:-/tmp/bench} runs=${3:-5}
    local image
    image=$(image_path "$dir")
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

# RUNS alternating runs of our scan and `ntfsundelete -s`, each after PREPARE, with their
# medians and ratio under LABEL. Uses cold_bench's cli, ours, image and runs.
alternate() {
    local label=$1 prepare=$2 m1 m2
    local t1=() t2=()
    for ((i = 0; i < runs; i++)); do
        $prepare
        t1+=("$(seconds "$cli" "${ours[@]}")")
        $prepare
        t2+=("$(seconds ntfsundelete -s "$image")")
    done
    m1=$(printf '%s\n' "${t1[@]}" | median)
    m2=$(printf '%s\n' "${t2[@]}" | median)
    echo "$label vellora-cli scan:  ${t1[*]}  median $m1 s"
    echo "$label ntfsundelete -s:   ${t2[*]}  median $m2 s"
    echo "$label ratio vellora/ntfsundelete: $(echo "$m1 / $m2" | bc -l | cut -c1-6)"
}

# Cold and warm page cache, side by side: `vellora-cli scan --format csv --limit 0 -q` against
# `ntfsundelete -s`, alternating, RUNS times each; the cache is emptied before every cold run
# (as root; otherwise only the warm figures are given). Then the read calls and bytes of one
# cold run of each.
cold_bench() {
    local cli=$1 dir=${2:-/tmp/bench} runs=${3:-5}
    local image
    image=$(image_path "$dir")
    [[ -f $image.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    local ours=(scan --format csv --limit 0 -q "$image")
    echo "image: $image"
    echo "vellora-cli rows: $("$cli" "${ours[@]}" 2>/dev/null | tail -n +2 | wc -l)"
    local cold=1
    drop_caches || cold=0
    if ((cold)); then
        alternate cold drop_caches
    else
        echo "cold runs skipped: the page cache cannot be dropped"
    fi
    "$cli" "${ours[@]}" >/dev/null
    ntfsundelete -s "$image" >/dev/null 2>&1 || true
    alternate warm true
    if ((cold)); then
        drop_caches
    fi
    echo "reads of vellora-cli:   $(read_calls "$cli" "${ours[@]}")"
    if ((cold)); then
        drop_caches
    fi
    echo "reads of ntfsundelete:  $(read_calls ntfsundelete -s "$image")"
}

# Ours against `ntfsundelete -s` on a loop device, cold, unthrottled and at RATE MB/s.
device_bench() {
    local cli dir=${2:-/tmp/bench} rate=${3:-30} image
    cli=$(realpath "$1")
    image=$(realpath "$(image_path "$dir")")
    [[ -f $image.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    echo "image: $image"
    "$(dirname "$0")/device_scan_bench.sh" "$image" "$rate" "vellora=$cli scan -q {}" \
        "vellora-all=$cli scan -q --limit 0 {}" "ntfsundelete=ntfsundelete -s {}"
}

case $mode in
    make) make_image "$@" ;;
    run) run_bench "$@" ;;
    cold) cold_bench "$@" ;;
    device) device_bench "$@" ;;
    *) sed -n 2,27p "$0"; exit 2 ;;
esac
