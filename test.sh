#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
cd build
ctest --output-on-failure -j2
