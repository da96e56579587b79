#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures and builds.
# Usage: tools/setup.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config xz-utils libblkid-dev googletest libgtest-dev libssl-dev
          libcli11-dev nlohmann-json3-dev liburing-dev sleuthkit libsystemd-dev dbus qt6-base-dev
          qt6-base-dev-tools qt6-svg-dev libjpeg62-turbo-dev libgif-dev zlib1g-dev xvfb xauth imagemagick
          desktop-file-utils qt6-tools-dev qt6-tools-dev-tools libqt6sql6-sqlite
          trayer libfuse3-dev fuse3 librsvg2-bin dpkg-dev file mandoc appstream lintian
          bash-completion fish python3 gddrescue python3-fusepy)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=$1
shift
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja "$@"
fi
cmake --build "$build_dir"
