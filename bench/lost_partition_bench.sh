#!/usr/bin/env bash
# The search for lost partitions on a 64 GiB disk, as a user runs it: the image attached as a
# read-only loop device, the page cache dropped before every run. Time, bytes read and read
# requests come from /proc/diskstats of the loop device.
# The disk: an MBR table with a 16 GiB FAT32, a 24 GiB NTFS and an exFAT over the rest, made with
# their own tools on a sparse file, then
#   wiped     its first MiB zeroed;
#   replaced  a new GPT with one new 1 GiB FAT32 partition over the start;
#   covered   a new GPT with one new FAT32 partition over the whole disk, which the search must
#             read inside (every MiB and cylinder of 64 GiB).
# Usage: bench/lost_partition_bench.sh [VELLORA_CLI] [RUNS]   (needs root, mkfs.fat, mkntfs,
# mkfs.exfat, sfdisk, sgdisk; about 200 MB of /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
cli=$(realpath "${1:-build/cli/vellora-cli}")
runs=${2:-3}
work=$(mktemp -d /tmp/vellora-lost-bench.XXXXXX)
loop=""
cleanup() {
    [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

gib=$((1024 * 1024 * 2)) # sectors
s1=2048 n1=$((16 * gib))
s2=$((s1 + n1)) n2=$((24 * gib))
s3=$((s2 + n2)) n3=$((64 * gib - s3 - 2048))
disk=$work/disk.img
truncate -s 64G "$disk"
printf 'label: dos\n%d,%d,c\n%d,%d,7\n%d,%d,7\n' $s1 $n1 $s2 $n2 $s3 $n3 | sfdisk -q "$disk"
mkfs.fat -F 32 -n PHOTOS --offset $s1 "$disk" $((n1 / 2)) >/dev/null 2>&1
loop=$(losetup -f --show -o $((s2 * 512)) --sizelimit $((n2 * 512)) "$disk")
mkntfs -q -F -Q -L WORK "$loop" >/dev/null
losetup -d "$loop"
loop=$(losetup -f --show -o $((s3 * 512)) --sizelimit $((n3 * 512)) "$disk")
mkfs.exfat -L CAMERA "$loop" >/dev/null
losetup -d "$loop"
loop=""

cp --sparse=always "$disk" "$work/wiped.img"
dd if=/dev/zero of="$work/wiped.img" bs=1M count=1 conv=notrunc status=none
for variant in replaced covered; do
    cp --sparse=always "$work/wiped.img" "$work/$variant.img"
    size=+1G
    [ $variant = covered ] && size=0
    sgdisk -n 1:2048:$size -t 1:0700 "$work/$variant.img" >/dev/null
    first=$(sgdisk -i 1 "$work/$variant.img" | awk '/^Partition size/ {print $3}')
    mkfs.fat -F 32 -n NEWDISK --offset 2048 "$work/$variant.img" $((first / 2)) >/dev/null 2>&1
done
rm -f "$disk"

for variant in wiped replaced covered; do
    loop=$(losetup -f --show -r "$work/$variant.img")
    name=${loop#/dev/}
    times=()
    for ((i = 0; i < runs; i++)); do
        drop_caches
        read -r r0 s0 < <(awk -v d="$name" '$3 == d {print $4, $6}' /proc/diskstats)
        start=$(date +%s.%N)
        out=$("$cli" volumes --image "$loop" --search 2>&1 || true)
        end=$(date +%s.%N)
        read -r r1 s1b < <(awk -v d="$name" '$3 == d {print $4, $6}' /proc/diskstats)
        times+=("$(echo "$end - $start" | bc -l | cut -c1-6)")
        reads=$((r1 - r0))
        bytes=$(((s1b - s0) * 512))
    done
    echo "== $variant: ${times[*]} s (median $(printf '%s\n' "${times[@]}" | median) s), last run read $bytes bytes in $reads requests"
    echo "${out//$loop/DISK}"
    losetup -d "$loop"
    loop=""
done
