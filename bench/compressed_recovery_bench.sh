#!/usr/bin/env bash
# Recovery speed of a compressed file: copies a deleted file of 1 GiB, written through ntfs-3g
# into a folder marked compressed (LZNT1, 64 KiB units), out of an NTFS volume with vellora-cli,
# warm cache, and compares it with icat (The Sleuth Kit), which decompresses it too.
# The file is the decimal numbers from 1 on, one a line: it compresses to about half.
# Needs root (ntfs-3g FUSE mount), ntfs-3g, attr and sleuthkit. The volume is made once under
# $BENCH_DIR and kept out of the repository. Usage: bench/compressed_recovery_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
work=${BENCH_DIR:-/tmp/vellora-bench-compressed}
image=$work/compressed-ntfs.img
cli=${VELLORA_CLI:-build-bench/cli/vellora-cli}  # another build's program may be named
size=1073741824
mkdir -p "$work"
# shellcheck source=bench/lib.sh
source bench/lib.sh

if [ -z "${VELLORA_CLI:-}" ]; then
    build_bench_cli -DVELLORA_GUI=OFF
fi

if [ ! -f "$image" ]; then
    echo "Making $image (a compressed 1 GiB file, then deleted)"
    truncate -s 1200M "$image"
    mkntfs -F -Q -q -c 4096 "$image" >/dev/null 2>&1
    mnt=$(mktemp -d)
    trap 'if mountpoint -q "$mnt"; then umount "$mnt"; fi; rmdir "$mnt" 2>/dev/null || true' EXIT
    ntfs-3g -o compression "$image" "$mnt"
    mkdir "$mnt/c"
    setfattr -h -v 0x00000800 -n system.ntfs_attrib_be "$mnt/c"
    { seq 1 1000000000 || true; } | head -c "$size" >"$mnt/c/numbers.txt"  # seq ends on SIGPIPE
    sha256sum "$mnt/c/numbers.txt" | cut -d' ' -f1 >"$work/numbers.sha256"
    sync
    umount "$mnt"
    # Its address for icat: fls may not list it once deleted (its folder's index drops it).
    fls -r -p "$image" | awk -F'\t' '$2 == "c/numbers.txt" {split($1, a, " "); sub(":", "", a[2]); print a[2]}' >"$work/numbers.addr"
    # Its run list fills many extension records, which its attribute list (non-resident, in one
    # cluster) names. ntfs-3g's delete takes the name out of its extension record and rewrites
    # the list without the name's entry, losing its last entry with it; Windows leaves both
    # whole. The records and the list are saved and put back after the delete, as Windows
    # leaves them.
    base=$(cut -d- -f1 "$work/numbers.addr")
    istat "$image" "$base" >"$work/istat.txt"
    list=$(awk '/^Type: \$ATTRIBUTE_LIST/ && !n {getline; print $1; n = 1}' "$work/istat.txt")
    records=$(awk '/^Type: [0-9]+-[0-9]+[ \t]+MFT Entry: / {print $5}' "$work/istat.txt" | sort -un)
    for r in $records; do
        python3 tools/fixtures/mft_record.py save "$image" "$r" "$work/rec-$r.bin"
    done
    dd if="$image" of="$work/list.bin" bs=4096 skip="$list" count=1 status=none
    ntfs-3g -o compression "$image" "$mnt"
    rm "$mnt/c/numbers.txt"
    umount "$mnt"
    rmdir "$mnt"
    for r in $records; do
        python3 tools/fixtures/mft_record.py restore "$image" "$r" "$work/rec-$r.bin"
    done
    dd if="$work/list.bin" of="$image" bs=4096 seek="$list" count=1 conv=notrunc status=none
fi

row=$($cli scan -q "$image" --format csv | awk -F, '$2 == "numbers.txt" && !n {print $1; n = 1}')
addr=$(cat "$work/numbers.addr")
[ -n "$row" ] && [ -n "$addr" ] || { echo "numbers.txt not found by the scan or fls"; exit 1; }
stored=$(istat "$image" "${addr%%-*}" | awk '/^Type: \$DATA/ {d=1; next} d && /^[0-9 ]+$/ {for (i=1;i<=NF;i++) if ($i != 0) n++} END {print n * 4096}')
echo "numbers.txt: $size bytes, $stored of them stored (compressed)"

out=$work/out
vellora() { rm -rf "$out"; $cli recover -q "$image" --rows "$row" --to "$out" --on-conflict overwrite; }
icat_run() { icat "$image" "$addr" >"$work/icat.bin"; }

# Warm the page cache, and check both copies.
vellora
icat_run
echo "vellora copy: $(sha256sum "$out/numbers.txt" | cut -d' ' -f1) (expected $(cat "$work/numbers.sha256"))"
echo "icat copy:    $(sha256sum "$work/icat.bin" | cut -d' ' -f1)"
v=(); i=()
for ((k = 0; k < runs; k++)); do
    v+=("$(seconds vellora)"); i+=("$(seconds icat_run)")
done
mv_=$(printf '%s\n' "${v[@]}" | median)
mi=$(printf '%s\n' "${i[@]}" | median)
echo "vellora-cli: ${v[*]}  median $mv_ s, $(echo "scale=1; $size / $mv_ / 1000000" | bc) MB/s"
echo "icat:        ${i[*]}  median $mi s, $(echo "scale=1; $size / $mi / 1000000" | bc) MB/s"
