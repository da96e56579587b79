#!/usr/bin/env bash
# Times a scan in the desktop program against the same scan from the command line, on one
# image: the window's time runs from the click on "Scan" to the box that ends the scan (the
# completion message, or the row limit's message on a volume with more deleted files than
# the limit); the command line's is the whole run of `vellora-cli scan -q` with the same row
# limit. The window runs under Xvfb with a window manager, once without and once with an
# accessibility bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, inside its own D-Bus session).
#
#   bench/gui_scan_bench.sh BUILD_DIR IMAGE [RUNS]      default 5 runs
#   BENCH=OTHER/gui_scan_bench bench/gui_scan_bench.sh ...   times another build's window
#
# Make the image with bench/ntfs_scan_bench.sh make (FILES=100000 for a quicker one). Needs
# Xvfb, openbox, dbus-run-session and at-spi2-core; build the targets gui_scan_bench and
# vellora-cli first.
set -euo pipefail
build=$(realpath "$1")
image=$(realpath "$2")
runs=${3:-5}
here=$(dirname "$0")
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

cli=$build/cli/vellora-cli
bench=${BENCH:-$build/bench/gui_scan_bench}
[[ -x $cli && -x $bench ]] || { echo "build gui_scan_bench and vellora-cli first" >&2; exit 1; }

echo "image: $image"
echo "vellora-cli rows: $("$cli" scan -q "$image" 2>/dev/null | tail -n +2 | wc -l)"
"$cli" scan -q "$image" >/dev/null 2>&1 || true  # warm the page cache
times=()
for ((i = 0; i < runs; i++)); do
    times+=("$(seconds "$cli" scan -q "$image")")
done
cli_median=$(printf '%s\n' "${times[@]}" | median)
echo "vellora-cli scan -q:  ${times[*]}  median $cli_median s"

config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
# One window run under a fresh X server with openbox; prints the driver's lines.
window_run() {
    VELLORA_CONFIG_DIR=$config xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
        openbox >/dev/null 2>&1 &
        sleep 1
        "$@"
        kill %1 2>/dev/null || true' _ "$@"
}
report() {
    local label=$1 output=$2 median
    echo "$output" | sed "s/^/$label: /"
    median=$(echo "$output" | awk '/median to the box/ {print $5}')
    echo "$label: window/command line: $(echo "$median / $cli_median" | bc -l | cut -c1-5)"
}
plain=$(window_run env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY=0 \
    "$bench" "$image" "$runs")
report "no accessibility bus" "$plain"
a11y=$(window_run dbus-run-session -- env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$bench" "$image" "$runs")
report "accessibility bus" "$a11y"
