#!/usr/bin/env bash
# A scan as a user runs it: the image attached as a read-only loop device with the read-ahead of
# a USB stick (128 KiB), the page cache dropped before every run, unthrottled and with reads held
# to a rate through the blkio cgroup (v1 blkio.throttle.read_bps_device, else v2 io.max). Each
# program of the comparison gets the same runs; time, bytes read and read requests come from
# /proc/diskstats of the loop device.
# Each program runs RUNS times (default 3) in turn with the others, so that a slow spell of the
# machine falls on all of them; every run is printed, then the median time of each.
# Usage: bench/device_scan_bench.sh IMAGE RATE_MB_S "LABEL=COMMAND {}" ...
#   {} in a command stands for the device, e.g.
#   bench/device_scan_bench.sh ntfs.img 30 "ours=build/cli/vellora-cli scan -q {}" \
#       "ntfsundelete=ntfsundelete -s {}"
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
image=$1
rate=$2
shift 2

# LOOP_DIO=1 attaches the loop device with direct I/O: it then hands its requests to the file
# below as they come, as a device with a command queue does, instead of serving them one after
# another through a second page cache.
if [ "${LOOP_DIO:-0}" = 1 ]; then
    loop=$(losetup -f --show -r --direct-io=on "$image")
else
    loop=$(losetup -f --show -r "$image")
fi
name=${loop#/dev/}
group=""
cleanup() {
    [ -n "$group" ] && rmdir "$group" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT
echo 128 >"/sys/block/$name/queue/read_ahead_kb"
majmin=$(cat "/sys/block/$name/dev")

if [ -d /sys/fs/cgroup/blkio ]; then
    group=/sys/fs/cgroup/blkio/vellora-bench-$$
    mkdir "$group"
    echo "$majmin $((rate * 1000000))" >"$group/blkio.throttle.read_bps_device"
elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    group=/sys/fs/cgroup/vellora-bench-$$
    mkdir "$group"
    echo "$majmin rbps=$((rate * 1000000))" >"$group/io.max"
else
    echo "no blkio cgroup (neither v1 blkio nor v2 io): throttled runs are left out" >&2
fi

# Reads completed and sectors read of the loop device.
reads() { awk -v d="$name" '$3 == d {print $4, $6}' /proc/diskstats; }

runs=${RUNS:-3}
results=$(mktemp)
trap 'cleanup; rm -f "$results"' EXIT

run() {  # LABEL THROTTLED COMMAND
    local label=$1 throttled=$2 command=${3//\{\}/$loop}
    drop_caches
    read -r r0 s0 < <(reads)
    local start end
    start=$(date +%s.%N)
    if [ "$throttled" = yes ]; then
        bash -c "echo \$\$ > $group/cgroup.procs && exec $command" >/dev/null 2>&1 || true
    else
        bash -c "exec $command" >/dev/null 2>&1 || true
    fi
    end=$(date +%s.%N)
    read -r r1 s1 < <(reads)
    local mode seconds
    mode=$([ "$throttled" = yes ] && echo "${rate}MB/s" || echo unthrottled)
    seconds=$(echo "$end - $start" | bc)
    printf '%-14s %-11s %8.2f s %8d MB %8d requests\n' "$label" "$mode" "$seconds" \
        $(((s1 - s0) * 512 / 1000000)) $((r1 - r0))
    echo "$label $mode $seconds" >>"$results"
}

modes=(no)
[ -n "$group" ] && modes+=(yes)
for throttled in "${modes[@]}"; do
    for ((i = 0; i < runs; i++)); do
        for spec in "$@"; do
            run "${spec%%=*}" "$throttled" "${spec#*=}"
        done
    done
done
echo "median of $runs runs:"
for throttled in "${modes[@]}"; do
    mode=$([ "$throttled" = yes ] && echo "${rate}MB/s" || echo unthrottled)
    for spec in "$@"; do
        label=${spec%%=*}
        printf '%-14s %-11s %8.2f s\n' "$label" "$mode" \
            "$(awk -v l="$label" -v m="$mode" '$1 == l && $2 == m {print $3}' "$results" | median)"
    done
done
