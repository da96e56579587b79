#!/usr/bin/env bash
# The deep scan against dd on the same read-only loop device, the page cache dropped before every
# run: how close its reading of the whole volume comes to the device's cold sequential speed, and
# its peak memory for volumes of different sizes (it must not grow with the size).
# The volumes are FAT32 (4 KiB clusters) quick-formatted over random bytes, as a used card is,
# with a few folders and photos written after the format.
# Usage: bench/deep_scan_bench.sh [GIB ...]   (default: 1 4); needs root.
# Environment: VELLORA_CLI (build/cli/vellora-cli), VELLORA_BENCH_DIR (/tmp/vellora-bench-deep),
# RUNS (3). Run it under flock /tmp/vellora-bench.lock when the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
cli=${VELLORA_CLI:-build/cli/vellora-cli}
dir=${VELLORA_BENCH_DIR:-/tmp/vellora-bench-deep}
runs=${RUNS:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 4)
export MTOOLS_SKIP_CHECK=1

mkdir -p "$dir"
random=$dir/random-1g
[ -f "$random" ] || head -c 1G /dev/urandom >"$random"
photo=$dir/photo.jpg
[ -f "$photo" ] || head -c 3M "$random" >"$photo"

loop=
cleanup() { [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true; }
trap cleanup EXIT

for gib in "${sizes[@]}"; do
    image=$dir/fat32-${gib}g.img
    if [ ! -f "$image" ]; then
        for ((i = 0; i < gib; i++)); do cat "$random"; done >"$image.part"
        mkfs.fat -F 32 -s 8 -n BENCH "$image.part" >/dev/null
        mmd -i "$image.part" ::/DCIM ::/DCIM/100CANON
        for i in 1 2 3 4 5 6 7 8; do
            mcopy -i "$image.part" "$photo" "::/DCIM/100CANON/IMG_000$i.JPG"
        done
        mv "$image.part" "$image"
    fi
    bytes=$(stat -c %s "$image")
    loop=$(losetup -f --show -r "$image")
    dd_times=() deep_times=()
    for ((r = 0; r < runs; r++)); do
        drop_caches
        dd_times+=("$(seconds dd if="$loop" of=/dev/null bs=4M)")
        drop_caches
        deep_times+=("$(seconds "$cli" scan --deep -q --limit 0 "$loop")")
    done
    drop_caches
    rss=$(/usr/bin/time -f %M "$cli" scan --deep -q --limit 0 "$loop" 2>&1 >/dev/null | tail -1)
    rows=$("$cli" scan --deep -q --limit 0 --format csv "$loop" | tail -n +2 | wc -l)
    losetup -d "$loop"
    loop=
    dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
    deep_median=$(printf '%s\n' "${deep_times[@]}" | median)
    echo "== ${gib} GiB FAT32 volume ($bytes bytes), $rows rows"
    echo "dd bs=4M, cold:        ${dd_times[*]}  median $dd_median s," \
        "$(echo "$bytes / $dd_median / 1000000" | bc) MB/s"
    echo "vellora-cli --deep:    ${deep_times[*]}  median $deep_median s," \
        "$(echo "$bytes / $deep_median / 1000000" | bc) MB/s"
    echo "deep / dd speed:       $(echo "100 * $dd_median / $deep_median" | bc) %"
    echo "peak memory of --deep: $rss KiB"
done
