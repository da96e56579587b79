# Shared by the benchmark scripts: timing of one command and the median of a list, the
# benches' release build, and the big NTFS volume of the recovery benches.

# Wall-clock seconds of one run of a command; its output is discarded.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# Median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'
}

# Times `vellora-cli scan` against `fls -r -d -p` on one image, warm cache, alternating runs:
# rows found by each, every run, the medians and their ratio, and our peak memory.
compare_with_fls() {
    local cli=$1 image=$2 runs=$3
    echo "vellora-cli rows: $("$cli" scan -q --limit 0 "$image" | tail -n +2 | wc -l)"
    echo "fls deleted files: $(fls -r -d -p "$image" | grep -c '^r/r \*')"
    # Warm the page cache once for both.
    "$cli" scan -q --limit 0 "$image" >/dev/null
    fls -r -d -p "$image" >/dev/null
    local ours=() theirs=()
    for ((i = 0; i < runs; i++)); do
        ours+=("$(seconds "$cli" scan -q --limit 0 "$image")")
        theirs+=("$(seconds fls -r -d -p "$image")")
    done
    local m1 m2
    m1=$(printf '%s\n' "${ours[@]}" | median)
    m2=$(printf '%s\n' "${theirs[@]}" | median)
    echo "vellora-cli scan:  ${ours[*]}  median $m1 s"
    echo "fls -r -d -p:      ${theirs[*]}  median $m2 s"
    echo "ratio vellora/fls: $(echo "$m1 / $m2" | bc -l | cut -c1-6)"
    echo "peak memory of vellora-cli: $(/usr/bin/time -f '%M KiB' "$cli" scan -q --limit 0 "$image" 2>&1 >/dev/null | tail -1)"
}

# Empties the page cache, so the next run reads the image from the device. Root only; says so
# and fails when it cannot.
drop_caches() {
    if [[ $EUID -ne 0 || ! -w /proc/sys/vm/drop_caches ]]; then
        echo "cannot drop the page cache (needs root and a writable /proc/sys/vm/drop_caches)" >&2
        return 1
    fi
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

# "CALLS calls, BYTES bytes": the read system calls of one run of a command (its threads too)
# and the bytes they returned. Run under strace, so not timed.
read_calls() {
    local log
    log=$(mktemp)
    strace -f -qq -e trace=read,pread64,readv,preadv,preadv2 -e signal=none -o "$log" "$@" \
        >/dev/null 2>&1 || true
    awk '/= [0-9]+$/ {calls++; bytes += $NF} END {printf "%d calls, %d bytes\n", calls, bytes}' \
        "$log"
    rm -f "$log"
}

# Our scan, with the default row limit and with --limit 0, against `fls -r -d -p` on IMAGE
# attached as a loop device, cold, unthrottled and at RATE MB/s (bench/device_scan_bench.sh).
device_against_fls() {
    local cli image rate=$3
    cli=$(realpath "$1")
    image=$(realpath "$2")
    echo "image: $image"
    "$(dirname "${BASH_SOURCE[0]}")/device_scan_bench.sh" "$image" "$rate" \
        "vellora=$cli scan -q {}" "vellora-all=$cli scan -q --limit 0 {}" "fls=fls -r -d -p {}"
}

# Builds the benches' own release build of vellora-cli, build-bench/cli/vellora-cli (configured
# the first time with the cmake options given), from the repository's root as working folder.
build_bench_cli() {
    if [ ! -x build-bench/cli/vellora-cli ]; then
        cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORA_TESTS=OFF "$@" \
            >/dev/null
    fi
    cmake --build build-bench --target vellora-cli >/dev/null
}

# The big NTFS volume of the recovery benches, made once: IMAGE (1300 MiB, 4 KiB clusters) whose
# one file, big.bin (1 GiB of AES-CTR bytes, the same on every run), was written through ntfs-3g
# and deleted; its SHA-256 goes into WORK/big.sha256. Root only (FUSE mount).
make_big_ntfs() {
    local image=$1 work=$2 mnt
    [ -f "$image" ] && return
    echo "Making $image (a 1 GiB file, then deleted)"
    truncate -s 1300M "$image"
    mkntfs -F -Q -q -c 4096 "$image"
    mnt=$(mktemp -d)
    ntfs-3g "$image" "$mnt"
    head -c 1073741824 /dev/zero |
        openssl enc -aes-128-ctr -K 00112233445566778899aabbccddeeff -iv 00000000000000000000000000000000 -nosalt > "$mnt/big.bin"
    sha256sum "$mnt/big.bin" | cut -d' ' -f1 > "$work/big.sha256"
    rm "$mnt/big.bin"
    umount "$mnt"
    rmdir "$mnt"
}
