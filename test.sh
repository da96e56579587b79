#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite twice: once as shipped, once under
# AddressSanitizer and UndefinedBehaviorSanitizer (its own build directory). The shipped build
# is also packed and its Debian packages checked.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
tools/setup.sh build-sanitize -DVELLORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== Test suite"
ctest --test-dir build --output-on-failure -j2
echo "== Debian packages"
tests/packaging/check_packages.sh build
echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j2
