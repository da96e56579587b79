#!/usr/bin/env bash
# Recovery speed: copies a deleted file of about 1 GB out of an NTFS volume with vellora-cli,
# and compares it with icat (The Sleuth Kit) and with dd reading the same clusters.
# Needs root (ntfs-3g FUSE mount). The volume is made once under $BENCH_DIR and kept out of the
# repository. Usage: bench/recovery_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
work=${BENCH_DIR:-/tmp/vellora-bench-recovery}
image=$work/big-ntfs.img
cli=build-bench/cli/vellora-cli
mkdir -p "$work"
# shellcheck source=bench/lib.sh
source bench/lib.sh

build_bench_cli

make_big_ntfs "$image" "$work"

row=$($cli scan -q "$image" --format csv | awk -F, '$2=="big.bin" {print $1; exit}')
inode=$(fls -r -d "$image" | awk '/big.bin/ {sub(":", "", $3); sub("-.*", "", $3); print $3; exit}')
[ -n "$row" ] && [ -n "$inode" ] || { echo "big.bin not found by the scan or fls"; exit 1; }
# The file's runs in clusters, for dd (1 MiB blocks, its fastest setting here): istat lists the cluster numbers of the data attribute.
runs_file=$work/runs.txt
istat "$image" "$inode" | awk '/^Type: \$DATA/ {d=1; next} d && /^[0-9 ]+$/ {for (i=1;i<=NF;i++) print $i}' |
    awk 'NR==1 {s=$1; p=$1; next} $1==p+1 {p=$1; next} {print s, p-s+1; s=$1; p=$1} END {print s, p-s+1}' > "$runs_file"

out=$work/out
vellora() { rm -rf "$out"; $cli recover -q "$image" --rows "$row" --to "$out" --on-conflict overwrite; }
icat_run() { icat "$image" "$inode" > "$work/icat.bin"; }
dd_run() {
    : > "$work/dd.bin"
    while read -r start count; do
        dd if="$image" of="$work/dd.bin" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 4096)) \
            count=$((count * 4096)) oflag=append conv=notrunc status=none
    done < "$runs_file"
}

vellora
echo "vellora copy: $(sha256sum "$out/big.bin" | cut -d' ' -f1) (expected $(cat "$work/big.sha256"))"
v=(); i=(); d=()
for ((k = 0; k < runs; k++)); do
    v+=("$(seconds vellora)"); i+=("$(seconds icat_run)"); d+=("$(seconds dd_run)")
done
mv_=$(printf '%s\n' "${v[@]}" | median)
mi=$(printf '%s\n' "${i[@]}" | median)
md=$(printf '%s\n' "${d[@]}" | median)
echo "median seconds over $runs runs: vellora-cli $mv_, icat $mi, dd $md"
echo "vellora-cli speed as a share of dd's: $(echo "scale=1; 100 * $md / $mv_" | bc) %"
