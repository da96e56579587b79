#!/usr/bin/env bash
# Recovery as a user runs it on a real disk: many small deleted files copied out of a large NTFS
# volume attached as a read-only loop device (128 KiB read-ahead, page cache dropped), from a
# saved scan, unthrottled and at a read rate held by the blkio cgroup. Time, bytes read and read
# requests come from /proc/diskstats (bench/device_scan_bench.sh does the measuring).
#
#   bench/device_recovery_bench.sh make [WORKDIR]
#       build WORKDIR/ntfs-small.img (once): FILES files (default 400000) of 100-3,100 bytes in
#       nested folders, each in one cluster of its own, written through an ntfs-3g mount; every
#       other file is deleted afterwards.
#   bench/device_recovery_bench.sh run RATE_MB_S WORKDIR "LABEL=VELLORA_CLI" ...
#       for each program: save a scan of the default row limit (100,000 rows) with it, then
#       recover every saved row with --from, cold, unthrottled and at RATE_MB_S; then check
#       with diff -r that every program wrote the same files. With SCAN=1 each program's
#       recovery that scans again (no --from) is measured too.
#   bench/device_recovery_bench.sh trace WORKDIR VELLORA_CLI
#       the read system calls of one recovery from the saved scan (strace, not timed): how
#       many, their bytes, and how many of them touch $MFT (istat of record 0 gives its
#       clusters) other than its first record, which the check of the volume's identity reads.
#
# The image lives outside the repository (default /tmp/vellora-bench-recover) and is sparse.
# Needs root, mkntfs, ntfs-3g, python3, strace and sleuthkit (istat, fsstat, for trace).
#
# Measured on a 2-core VM (image on a virtio disk), 100,000 rows of 100-3,100 bytes, 409.6 MB of
# clusters, 163.6 MB of data; "before" is the program as it was before exact recovery reads and
# NTFS runs in the saved scan (its --from read each row's MFT record), "-scan" a recovery that
# scans again instead of --from:
#
#   program        rate           time        bytes      requests
#   before         unthrottled    13.03 s      938 MB    40470
#   before-scan    unthrottled    23.05 s     1733 MB    49845
#   after          unthrottled    12.64 s      294 MB    51773
#   after-scan     unthrottled    11.50 s     1296 MB    62406
#   before         30 MB/s        33.85 s      937 MB    40475
#   before-scan    30 MB/s        58.19 s     1731 MB    49800
#   after          30 MB/s        15.80 s      295 MB    51821
#   after-scan     30 MB/s        43.91 s     1297 MB    62313
#
# A second run (the machine shared with other work, so times vary): before 21.49 s / 937 MB /
# 40562 and 31.91 s / 935 MB / 40776 at 30 MB/s; after 13.71 s / 294 MB / 51773 and 13.97 s /
# 294 MB / 51773. With the saved scan's NTFS data as flat lists (less to parse): after 9.81 s /
# 294 MB / 51773, and 10.94 s at 30 MB/s. Every run wrote the same 100,000 files (diff -r). trace: after, 51,734 reads at an offset
# (293 MB), none of them in an MFT record of a file (one of $MFT's first record, for the
# volume's identity), plus 45 probing reads of libblkid (1 MB); before, 200,005 reads, 100,000 of
# them MFT records. Unthrottled, writing the 100,000 files (about 8 s even into tmpfs) is most
# of the time.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
shift || true

make_image() {
    local dir=${1:-/tmp/vellora-bench-recover}
    local files=${FILES:-400000}
    local image=$dir/ntfs-small.img
    local mnt=$dir/mnt
    mkdir -p "$dir" "$mnt"
    if [[ -f $image.done ]]; then
        echo "image exists: $image"
        return
    fi
    rm -f "$image"
    truncate -s 4G "$image"
    mkntfs -F -Q -q -c 4096 -L bench "$image"
    ntfs-3g -o big_writes "$image" "$mnt"
    trap 'umount "$mnt" 2>/dev/null || true' EXIT
    python3 - "$mnt" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
tops, subs = 20, 20
per = -(-files // (tops * subs))
n = 0
for t in range(tops):
    for s in range(subs):
        d = os.path.join(root, f"dir{t:02d}", f"sub{s:02d}")
        os.makedirs(d, exist_ok=True)
        for i in range(per):
            if n == files:
                break
            size = 100 + (n * 7919) % 3001
            line = f"file {n:06d} ".encode()
            data = (line * (4096 // len(line) + 1))[:4096]
            # A whole cluster first, so the data is stored outside the record even for the
            # smallest sizes; cutting it back keeps it there.
            with open(os.path.join(d, f"file{n:06d}.{('txt', 'jpg', 'doc', 'bin')[n % 4]}"), "wb") as f:
                f.write(data)
                f.truncate(size)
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

run_bench() {
    local rate=$1 dir=$2
    shift 2
    local image=$dir/ntfs-small.img
    [[ -f $image.done ]] || { echo "no image; run: $0 make $dir" >&2; exit 1; }
    local specs=() labels=() spec label cli
    for spec in "$@"; do
        label=${spec%%=*}
        cli=${spec#*=}
        labels+=("$label")
        "$cli" scan -q "$image" --save "$dir/$label.vscan" >/dev/null 2>&1 || true
        rm -rf "$dir/out-$label" "$dir/out-$label-scan"
        mkdir -p "$dir/out-$label" "$dir/out-$label-scan"
        # A fresh folder for every run, named when it starts, so no run meets another's files.
        specs+=("$label=$cli recover -q {} --from $dir/$label.vscan --all --to $dir/out-$label/\$(date +%s%N)")
        if [[ ${SCAN:-0} == 1 ]]; then
            specs+=("$label-scan=$cli recover -q {} --all --to $dir/out-$label-scan/\$(date +%s%N)")
        fi
    done
    bench/device_scan_bench.sh "$image" "$rate" "${specs[@]}"
    # Every run of every program wrote the same files.
    local first="" run
    for run in "$dir"/out-*/*; do
        if [[ -z $first ]]; then
            first=$run
            echo "files written: $(find "$first" -type f | wc -l), $(du -sb "$first" | cut -f1) bytes"
        elif diff -r -q "$first" "$run" >/dev/null; then
            echo "same files: $run"
        else
            echo "DIFFERENT FILES: $first $run"
        fi
    done
}

trace_reads() {
    local dir=$1 cli=$2
    local image=$dir/ntfs-small.img
    "$cli" scan -q "$image" --save "$dir/trace.vscan" >/dev/null 2>&1 || true
    local cluster
    cluster=$(fsstat "$image" | awk '/^Cluster Size:/ {print $3}')
    # $MFT's clusters as "first last" ranges.
    istat "$image" 0 | awk '/^Type: \$DATA/ {d=1; next} d && /^Type:/ {d=0} d && /^[0-9 ]+$/ {for (i=1;i<=NF;i++) if ($i > 0) print $i}' |
        awk 'NR==1 {s=$1; p=$1; next} $1==p+1 {p=$1; next} {print s, p; s=$1; p=$1} END {print s, p}' \
            > "$dir/mft-ranges.txt"
    local log=$dir/trace.log
    rm -rf "$dir/out-trace"
    # On a read-only loop device as in the timed runs; only the calls on it (-P follows it
    # through every descriptor opened on it).
    local loop
    loop=$(losetup -f --show -r "$image")
    echo 128 >"/sys/block/${loop#/dev/}/queue/read_ahead_kb"
    strace -f -qq -P "$loop" -e trace=pread64,preadv,preadv2,read -e signal=none -o "$log" \
        "$cli" recover -q "$loop" --from "$dir/trace.vscan" --all --to "$dir/out-trace" \
        >/dev/null 2>&1 || true
    losetup -d "$loop"
    rm -rf "$dir/out-trace"
    # The file system's own files are $MFT's first 16 records (16 KiB): probing the volume
    # (libblkid reads $Volume) and checking its identity read those.
    awk -v c="$cluster" -v ranges="$dir/mft-ranges.txt" '
        BEGIN {
            while ((getline line < ranges) > 0) { split(line, r, " "); n++; lo[n] = r[1] * c; hi[n] = (r[2] + 1) * c }
            own_end = lo[1] + 16 * 1024
        }
        # A call of another thread may split into "<unfinished ...>" and "<... resumed>" lines;
        # the second holds the offset and the result.
        /pread64\(|pread64 resumed>/ && /= [0-9]+$/ {
            k = split($0, a, ", "); off = a[k]; sub(/\).*/, "", off); off += 0; got = $NF + 0
            calls++; bytes += got
            for (i = 1; i <= n; i++) if (off < hi[i] && off + got > lo[i]) {
                if (i == 1 && off + got <= own_end) own++; else rows++
            }
        }
        # libblkid probes the device with read() after a seek: no offset to tell.
        /^[0-9]+ +read\(/ && /= [0-9]+$/ { probes++; probed += $NF }
        END {
            printf "%d reads at an offset, %d bytes: %d of them touch MFT records of files, %d the file system'"'"'s own 16 records\n", calls, bytes, rows, own
            printf "%d probing reads without an offset, %d bytes\n", probes, probed
        }' "$log"
}

case $mode in
make) make_image "$@" ;;
run) run_bench "$@" ;;
trace) trace_reads "$@" ;;
*)
    echo "usage: $0 make [WORKDIR] | run RATE_MB_S [WORKDIR] LABEL=VELLORA_CLI ..." >&2
    exit 2
    ;;
esac
