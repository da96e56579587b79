#!/usr/bin/env bash
# The deep scan's carving against dd and PhotoRec on the same read-only loop device, cold (the
# page cache dropped before every run), with the bytes and requests each read: a camera card
# (FAT32, 512-byte clusters) filled with photos that carry EXIF dates, formatted anew with 4 KiB
# clusters and given a few new photos, so only carving finds the old ones.
# Usage: bench/carving_bench.sh [MIB]   (default 512, at least 512 for FAT32 with 4 KiB clusters;
# the photos fill about 80 % of it)
# Environment: VELLORA_CLI (build/cli/vellora-cli), VELLORA_BENCH_DIR (/tmp/vellora-bench-carve),
# RUNS (3), RATE (throttled runs' MB/s, 30). Needs root, dosfstools, mtools, ImageMagick,
# exiftool and testdisk (photorec). Run it under flock /tmp/vellora-bench.lock when the machine
# is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${VELLORA_CLI:-build/cli/vellora-cli}")
dir=${VELLORA_BENCH_DIR:-/tmp/vellora-bench-carve}
mib=${1:-512}
export MTOOLS_SKIP_CHECK=1 TZ=UTC
mkdir -p "$dir/photos"

# Ten pictures of about 1 MB, each given many dates: distinct files, as a camera's are.
image=$dir/card-${mib}m.img
if [ ! -f "$image" ]; then
    for i in $(seq 0 9); do
        base=$dir/photos/base$i.jpg
        [ -f "$base" ] || convert -seed "$i" -size 1600x1200 plasma: -quality 92 "$base"
    done
    truncate -s "${mib}M" "$image.part"
    mkfs.fat -F 32 -s 1 -n CAMERA "$image.part" >/dev/null
    mmd -i "$image.part" ::/DCIM ::/DCIM/100CANON
    budget=$((mib * 1024 * 1024 * 8 / 10))
    n=0
    while :; do
        photo=$dir/photos/IMG_$(printf %04d $n).JPG
        cp "$dir/photos/base$((n % 10)).jpg" "$photo"
        exiftool -q -overwrite_original -Make=Canon -Model="Canon EOS 80D" \
            -DateTimeOriginal="2020:08:$((1 + n / 100 % 28)) 12:$((n / 60 % 60)):$((n % 60))" \
            "$photo"
        budget=$((budget - $(stat -c %s "$photo")))
        [ $budget -gt 0 ] || break
        mcopy -i "$image.part" "$photo" "::/DCIM/100CANON/"
        rm "$photo"
        n=$((n + 1))
    done
    mkfs.fat -F 32 -s 8 -n CAMERA "$image.part" >/dev/null
    mmd -i "$image.part" ::/DCIM ::/DCIM/100CANON
    mcopy -i "$image.part" "$dir/photos/base0.jpg" "::/DCIM/100CANON/IMG_9001.JPG"
    mv "$image.part" "$image"
    echo "$n old photos on $image"
fi

out=$dir/photorec
RUNS=${RUNS:-3} bench/device_scan_bench.sh "$image" "${RATE:-30}" \
    "dd=dd if={} of=/dev/null bs=4M iflag=direct" \
    "vellora=$cli scan --deep -q --limit 0 --format csv {}" \
    "photorec=sh -c 'rm -rf $out; mkdir -p $out; cd $out && photorec /log /d $out/f /cmd {} fileopt,everything,enable,wholespace,search'"
echo "rows of the deep scan: $("$cli" scan --deep -q --limit 0 --format csv "$image" | tail -n +2 | wc -l)"
echo "files PhotoRec recovered: $(find "$out" -type f -path '*/f.*' | wc -l)"
