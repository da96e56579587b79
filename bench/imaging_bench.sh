#!/usr/bin/env bash
# The imaging of a failing disk against dd: a SIZE_MIB (default 4096) source served through FUSE
# (tests/support/faulty_disk.py) with BAD (default 1000) bad sectors that answer EIO after
# DELAY_MS (default 200) ms each, as a dying drive does.
#   1. dd bs=1M of the healthy source (the same file through the same FUSE server, no bad
#      sectors) to a file, conv=fdatasync: the speed of the good areas;
#   2. vellora-cli image of the healthy source: its rate against dd's (needs >= 80 %);
#   3. vellora-cli image of the failing source: the total time, the time the source spent
#      failing reads, the rate on the good areas (good bytes over the time not spent failing),
#      and checks that the image equals the source outside the bad sectors, zeros inside, and
#      that ddrescuelog lists exactly the bad sectors.
#
#   bench/imaging_bench.sh [VELLORA_CLI] [WORKDIR]
#
# VELLORA_CLI defaults to build/cli/vellora-cli, WORKDIR to /tmp/vellora-bench-imaging (it needs
# twice SIZE_MIB free). The copies are written to OUT (default WORKDIR; /dev/shm keeps the
# speed of the disk they are written to out of the figures, which then vary far less).
# Needs /dev/fuse, fusermount3, python3-fusepy, openssl, ddrescuelog.
#
# Measured on a 15-core VM (OUT=/dev/shm/..., the backing file in the page cache), 4 GiB, 1000
# bad sectors of 200 ms:
#   dd bs=1M conv=fdatasync, healthy:  5.46 s, 749.8 MiB/s
#   vellora-cli image, healthy source: 6.24 s, 656.2 MiB/s, 87.5 % of dd
#   vellora-cli image, failing source: 427.8 s (exit 7): 1975 failed reads, 395.4 s of them
#     copying: 4102913024 bytes in 203.1 s, 975 failed requests taking 195.2 s: the good
#              areas at 495.2 MiB/s, 66.0 % of dd
#     trimming: 188627968 bytes in 223.6 s; scraping: 2914304 bytes in 1.1 s
#   ddrescuelog lists exactly the 1000 bad sectors; the image equals the source outside them.
# Every bad sector fails twice (once in a 256 KiB request, once alone), as with GNU ddrescue;
# the trimming reads the good sectors of each failed request one by one. Written to the VM's
# disk instead, the figures of both dd and the copy vary by some 30 % from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${1:-build/cli/vellora-cli}")
work=${2:-/tmp/vellora-bench-imaging}
size_mib=${SIZE_MIB:-4096}
bad_count=${BAD:-1000}
delay_ms=${DELAY_MS:-200}
out=${OUT:-$work}
mkdir -p "$work/healthy" "$work/failing" "$out"
cleanup() {
    for m in "$work/healthy" "$work/failing"; do fusermount3 -u -z "$m" 2>/dev/null || true; done
    rm -f "$out/dd.img" "$out/copy.img" "$out/healthy.img"
}
trap cleanup EXIT

source_img=$work/source.img
if [ ! -f "$source_img" ] || [ "$(stat -c %s "$source_img")" -ne $((size_mib << 20)) ]; then
    echo "making $source_img ($size_mib MiB of pseudo-random bytes)"
    # openssl ends on the broken pipe once head has its bytes.
    (set +o pipefail; openssl enc -aes-128-ctr -pass pass:vellora -nosalt -pbkdf2 -in /dev/zero \
        2>/dev/null | head -c $((size_mib << 20)) >"$source_img")
fi
# The bad sectors: spread over the source, none in the first MiB, fixed from run to run.
awk -v n="$bad_count" -v sectors=$((size_mib << 11)) 'BEGIN {
    srand(34); for (i = 0; i < n; i++) { s = 2048 + int(rand() * (sectors - 2048)); seen[s] = 1 }
    for (s in seen) printf "%.0f:512\n", s * 512 }' | sort -n -t: -k1,1 >"$work/bad.txt"
echo "bad sectors: $(wc -l <"$work/bad.txt")"

faulty=tests/support/faulty_disk.py
/usr/bin/python3 "$faulty" "$source_img" "$work/healthy" &
/usr/bin/python3 "$faulty" "$source_img" "$work/failing" --bad-file "$work/bad.txt" \
    --delay-ms "$delay_ms" --stats "$work/stats.txt" &
for _ in $(seq 100); do
    [ -e "$work/healthy/disk.img" ] && [ -e "$work/failing/disk.img" ] && break
    sleep 0.1
done
cat "$source_img" >/dev/null  # the backing file in the page cache, for every run alike

now() { date +%s.%N; }
rate() { echo "scale=1; $1 / $2 / 1048576" | bc -l; }
bytes=$((size_mib << 20))

# Each of the two runs twice, in turns, with nothing left to write back before it; the faster
# run of each counts.
dd_seconds=
ours_seconds=
for _ in 1 2; do
    rm -f "$out/dd.img" "$out/healthy.img" "$work/healthy.map"
    sync
    start=$(now)
    dd if="$work/healthy/disk.img" of="$out/dd.img" bs=1M conv=fdatasync status=none
    t=$(echo "$(now) - $start" | bc -l)
    [ -z "$dd_seconds" ] || [ "$(echo "$t < $dd_seconds" | bc -l)" = 1 ] && dd_seconds=$t
    rm -f "$out/dd.img"
    sync
    start=$(now)
    "$cli" image -q "$work/healthy/disk.img" "$out/healthy.img" --map "$work/healthy.map" \
        >/dev/null
    t=$(echo "$(now) - $start" | bc -l)
    [ -z "$ours_seconds" ] || [ "$(echo "$t < $ours_seconds" | bc -l)" = 1 ] && ours_seconds=$t
    rm -f "$out/healthy.img"
done
echo "dd bs=1M conv=fdatasync, healthy:  $(printf %.2f "$dd_seconds") s, $(rate $bytes "$dd_seconds") MiB/s"
echo "vellora-cli image, healthy source: $(printf %.2f "$ours_seconds") s, $(rate $bytes "$ours_seconds") MiB/s," \
    "$(echo "scale=1; 100 * $dd_seconds / $ours_seconds" | bc -l) % of dd"

sync
rm -f "$out/copy.img" "$work/copy.map"
start=$(now)
status=0
"$cli" image -q "$work/failing/disk.img" "$out/copy.img" --map "$work/copy.map" \
    >"$work/summary.txt" || status=$?
failing_total=$(echo "$(now) - $start" | bc -l)
fusermount3 -u "$work/failing"
for _ in $(seq 50); do [ -s "$work/stats.txt" ] && break; sleep 0.1; done
read -r _ failed _ failing_seconds _ large_failed _ large_seconds <"$work/stats.txt"
# "copying: BYTES bytes in SECONDS s; trimming: ..." from the summary.
phase() { sed -n "s/.*$1: \([0-9]*\) bytes in \([0-9.]*\) s.*/\\$2/p" "$work/summary.txt"; }
bad_bytes=$(($(wc -l <"$work/bad.txt") * 512))
good=$((bytes - bad_bytes))
rest=$(echo "$failing_total - $failing_seconds" | bc -l)
echo "vellora-cli image, failing source: $(printf %.1f "$failing_total") s (exit $status):" \
    "$failed failed reads, $(printf %.1f "$failing_seconds") s of them;" \
    "the good areas at $(rate $good "$rest") MiB/s over the other $(printf %.1f "$rest") s"
copy_bytes=$(phase copying 1)
copy_seconds=$(phase copying 2)
copy_good=$(echo "$copy_seconds - $large_seconds" | bc -l)
echo "  copying: $copy_bytes bytes in $copy_seconds s, $large_failed failed requests taking" \
    "$(printf %.1f "$large_seconds") s: the good areas at $(rate "$copy_bytes" "$copy_good") MiB/s," \
    "$(echo "scale=1; 100 * $(rate "$copy_bytes" "$copy_good") / $(rate $bytes "$dd_seconds")" | bc -l) % of dd"
echo "  trimming: $(phase trimming 1) bytes in $(phase trimming 2) s;" \
    "scraping: $(phase scraping 1) bytes in $(phase scraping 2) s (one sector a request)"
listed=$(ddrescuelog -b 512 -l'-*/?' "$work/copy.map" | awk '{printf "%.0f:512\n", $1 * 512}')
if [ "$listed" = "$(cat "$work/bad.txt")" ]; then
    echo "ddrescuelog lists exactly the $(wc -l <"$work/bad.txt") bad sectors"
else
    echo "FAIL: ddrescuelog lists other sectors than the bad ones"
fi
/usr/bin/python3 - "$source_img" "$out/copy.img" "$work/bad.txt" <<'PY'
import sys
source, copy, bad_file = sys.argv[1:4]
bad = [tuple(int(x) for x in line.split(":")) for line in open(bad_file)]
chunk = 16 << 20
with open(source, "rb") as s, open(copy, "rb") as c:
    offset, i = 0, 0
    while True:
        a, b = bytearray(s.read(chunk)), c.read(chunk)
        if not a:
            break
        while i < len(bad) and bad[i][0] < offset + len(a):
            start = bad[i][0] - offset
            if b[start:start + bad[i][1]] != bytes(bad[i][1]):
                sys.exit(f"FAIL: the bad sector at {bad[i][0]} is not zeros in the image")
            a[start:start + bad[i][1]] = bytes(bad[i][1])
            i += 1
        if bytes(a) != b:
            sys.exit(f"FAIL: the image differs from the source near {offset}")
        offset += len(a)
print("the image equals the source outside the bad sectors, and holds zeros in them")
PY
