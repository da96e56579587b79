#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer (clang) and
# runs each for a given time, starting from seeds cut from the fixture volumes.
# Usage: tools/fuzz.sh [seconds-per-target] [target...]
#   FUZZ_BUILD_DIR   build folder (default build-fuzz)
#   FUZZ_JOBS        targets run side by side (default 1)
#   FUZZ_KEEP_GOING  1: a finding does not end the run (libFuzzer's fork mode collects them all)
# Findings land in <build>/findings/<target>/; keep each one as a regression fixture under
# tests/fixtures/fuzz/ with a test that scans or recovers it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every target, in the order they run when none is named. A parser that takes outside input
# (a settings file, an update answer) adds its tests/fuzz/<name>_fuzzer.cpp and its name here.
targets=(
    ntfs_scan_fuzzer
    fat_scan_fuzzer
    exfat_scan_fuzzer
    run_list_fuzzer
    recovery_fuzzer
    codec_fuzzer
    version_file_fuzzer
    settings_fuzzer
    saved_scan_fuzzer
    carving_image_fuzzer
    partition_search_fuzzer
    carving_fuzzer
    media_carve_fuzzer
)
# Longest input per target: the volume targets' seeds hold whole MFTs and FATs.
declare -A max_len=(
    [ntfs_scan_fuzzer]=400000
    [fat_scan_fuzzer]=400000
    [exfat_scan_fuzzer]=400000
    [run_list_fuzzer]=16384
    [recovery_fuzzer]=400000
    [codec_fuzzer]=65536
    [version_file_fuzzer]=16384
    [settings_fuzzer]=4096
    [saved_scan_fuzzer]=65536
    [carving_image_fuzzer]=65536
    [partition_search_fuzzer]=400000
    [carving_fuzzer]=400000
    [media_carve_fuzzer]=65536
)

seconds=${1:-60}
shift || true
[ $# -gt 0 ] && targets=("$@")
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
keep_going=()
if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
    keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi

for tool in clang++ xz python3; do
    command -v "$tool" >/dev/null || { echo "fuzz.sh needs $tool" >&2; exit 1; }
done
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DVELLORA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target "${targets[@]}"

# Seeds come from the unpacked fixtures.
fixtures=$build/fixtures
mkdir -p "$fixtures"
for archive in tests/fixtures/*.img.xz; do
    image=$fixtures/$(basename "$archive" .xz)
    [ "$image" -nt "$archive" ] || xz -dc "$archive" > "$image"
done
python3 tools/fuzz_seeds.py "$fixtures" "$build/seeds"
# The decoders start from the small real pictures of the codec tests, each behind the format
# code its type gives (1 BMP, 2 GIF, 3 JPEG).
mkdir -p "$build/seeds/codec_fuzzer"
for picture in tests/fixtures/images/*; do
    case "$picture" in
        *photo-*) continue ;;  # too large to mutate quickly
        *.bmp) code='\001' ;;
        *.gif) code='\002' ;;
        *.jpg) code='\003' ;;
        *) continue ;;
    esac
    { printf "$code"; cat "$picture"; } > "$build/seeds/codec_fuzzer/$(basename "$picture")"
done
# The update answer parser starts from a few well-formed and damaged version files.
mkdir -p "$build/seeds/version_file_fuzzer"
header='HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n'
printf "${header}A new version is out\n\n1.2;1.1;see site\n1.1;1.0;old\n" \
    > "$build/seeds/version_file_fuzzer/lines"
printf "${header}\n\n;;1.10;1.1\n2\n1.9.3;.5;x\n" > "$build/seeds/version_file_fuzzer/odd-lines"
printf "${header}Note\r\n\r\n1.2;1.1\r\n" > "$build/seeds/version_file_fuzzer/crlf"
printf 'HTTP/1.0 404 Not Found\r\n\r\n<html></html>' > "$build/seeds/version_file_fuzzer/error-page"
# The settings reader starts from the kept settings files, with and without a password.
mkdir -p "$build/seeds/settings_fuzzer"
cp tests/fixtures/fuzz/settings_fuzzer/* "$build/seeds/settings_fuzzer/"
# The saved scan reader starts from the kept saved scans of the FAT16 and NTFS fixtures.
mkdir -p "$build/seeds/saved_scan_fuzzer"
cp tests/fixtures/fuzz/saved_scan_fuzzer/* "$build/seeds/saved_scan_fuzzer/"
# The carving starts from volumes of no file system with headers of the carved types.
mkdir -p "$build/seeds/carving_fuzzer"
cp tests/fixtures/fuzz/carving_fuzzer/* "$build/seeds/carving_fuzzer/"

# The image carvers start from the small real pictures, each behind its type's number in the
# list of image types (0 JPEG, 1 PNG, 2 GIF, 3 BMP, 4 TIFF) and a limit of 0 (the whole input).
mkdir -p "$build/seeds/carving_image_fuzzer"
for picture in tests/fixtures/carving/* tests/fixtures/images/*; do
    case "$picture" in
        *photo-*) continue ;;
        *.jpg) code='\000' ;;
        *.png) code='\001' ;;
        *.gif) code='\002' ;;
        *.bmp) code='\003' ;;
        *.tif) code='\004' ;;
        *) continue ;;
    esac
    { printf "$code\000\000"; cat "$picture"; } \
        > "$build/seeds/carving_image_fuzzer/$(basename "$picture")"
done
# The media and document walks start from the small files of their tests, with no limit.
mkdir -p "$build/seeds/media_carve_fuzzer"
for file in tests/fixtures/carving/*; do
    { printf '\000'; cat "$file"; } > "$build/seeds/media_carve_fuzzer/$(basename "$file")"
done

run_one() {
    local target=$1
    local corpus=$build/corpus/$target findings=$build/findings/$target
    mkdir -p "$corpus" "$findings" "$build/seeds/$target"
    echo "== $target for ${seconds}s"
    local tmp=$build/tmp/$target
    mkdir -p "$tmp"
    TMPDIR=$(realpath "$tmp") ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -max_len="${max_len[$target]:-65536}" -print_final_stats=1 "${keep_going[@]}" \
        -artifact_prefix="$findings/" "$corpus" "$build/seeds/$target" \
        > "$build/$target.log" 2>&1 || echo "   $target stopped with a finding, see $build/$target.log"
    rm -rf "$tmp"
    # The last status line: executions, coverage (cov) and features (ft).
    grep -E '^#[0-9]+' "$build/$target.log" | tail -1 || true
}

running=0
for target in "${targets[@]}"; do
    run_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait
