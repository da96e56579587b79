#!/usr/bin/env bash
# Builds the programs and makes the Debian packages vellora-cli and vellora-rescue in
# build/packages/, then checks them with lintian.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
rm -f build/packages/*.deb
cmake --build build --target package
echo "== lintian"
lintian --fail-on error --display-info build/packages/*.deb
ls -l build/packages/*.deb
