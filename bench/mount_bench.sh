#!/usr/bin/env bash
# Read speed through `vellora-cli mount`: copies a deleted file of 1 GiB out of the mounted view
# with cp, and compares it with `vellora-cli recover` writing the same file to the same folder.
# The goal is at least 80 % of the recovery's speed. Warm cache, alternating runs.
# Needs root (ntfs-3g mount to make the volume, FUSE to serve it). The volume is the one
# bench/recovery_bench.sh makes, kept under $BENCH_DIR.
# Usage: bench/mount_bench.sh [runs]   (VELLORA_CLI=path picks the program to time)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
work=${BENCH_DIR:-/tmp/vellora-bench-recovery}
image=$work/big-ntfs.img
cli=${VELLORA_CLI:-build-bench/cli/vellora-cli}
mkdir -p "$work"
# shellcheck source=bench/lib.sh
source bench/lib.sh

if [ -z "${VELLORA_CLI:-}" ]; then
    build_bench_cli
fi

make_big_ntfs "$image" "$work"

row=$($cli scan -q "$image" --format csv | awk -F, '$2=="big.bin" {print $1; exit}')
[ -n "$row" ] || { echo "big.bin not found by the scan"; exit 1; }

view=$(mktemp -d)
out=$work/out
cleanup() {
    fusermount3 -u "$view" 2>/dev/null || true
    rmdir "$view" 2>/dev/null || true
}
trap cleanup EXIT
$cli mount -q "$image" "$view" --background >/dev/null
for _ in $(seq 100); do mountpoint -q "$view" && break; sleep 0.1; done
mountpoint -q "$view" || { echo "the mount did not come up"; exit 1; }

recover_run() { rm -rf "$out"; $cli recover -q "$image" --rows "$row" --to "$out" --on-conflict overwrite; }
cp_run() { rm -rf "$out"; mkdir -p "$out"; cp "$view/big.bin" "$out/big.bin"; }
read_run() { dd if="$view/big.bin" of=/dev/null bs=1M status=none; }
# cp copies in one thread, reading then writing each piece, where the recovery reads ahead in a
# thread of its own: cp of a plain file already in memory is the most any cp can do here.
plain=$work/plain.bin
plain_run() { rm -rf "$out"; mkdir -p "$out"; cp "$plain" "$out/big.bin"; }
# The kernel keeps what it read of a mounted file; dropping it (fadvise, through dd's nocache)
# makes every run read through the mount again, while the recovery reads the image through the
# page cache as it stands.
drop_view_cache() { dd if="$view/big.bin" iflag=nocache count=0 status=none; }

recover_run
echo "recover copy: $(sha256sum "$out/big.bin" | cut -d' ' -f1) (expected $(cat "$work/big.sha256"))"
drop_view_cache
cp_run
echo "mount copy:   $(sha256sum "$out/big.bin" | cut -d' ' -f1)"
cp "$out/big.bin" "$plain"
r=(); c=(); d=(); p=()
# Each copy starts with the previous one's gigabyte on disk, so that neither is held back by
# the other's writeback.
for ((k = 0; k < runs; k++)); do
    rm -rf "$out"; sync
    r+=("$(seconds recover_run)")
    drop_view_cache
    rm -rf "$out"; sync
    c+=("$(seconds cp_run)")
    drop_view_cache
    d+=("$(seconds read_run)")
    cat "$plain" >/dev/null
    rm -rf "$out"; sync
    p+=("$(seconds plain_run)")
done
rm -f "$plain"
mr=$(printf '%s\n' "${r[@]}" | median)
mc=$(printf '%s\n' "${c[@]}" | median)
md=$(printf '%s\n' "${d[@]}" | median)
mp=$(printf '%s\n' "${p[@]}" | median)
echo "recover (reads and writes):          ${r[*]}  median $mr s"
echo "cp from the mount (reads and writes): ${c[*]}  median $mc s"
echo "reading the mount alone (dd):         ${d[*]}  median $md s"
echo "cp of a plain file in memory:         ${p[*]}  median $mp s"
echo "cp through the mount as a share of recover's speed: $(echo "scale=1; 100 * $mr / $mc" | bc) % (goal: 80 %)"
echo "reading the mount as a share of recover's speed:    $(echo "scale=1; 100 * $mr / $md" | bc) %"
echo "cp through the mount as a share of cp of a plain file:  $(echo "scale=1; 100 * $mp / $mc" | bc) %"
