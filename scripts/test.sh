#!/usr/bin/env bash
# Installs what is missing, builds the project twice (optimised, then with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DAVORANE_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== tests (optimised build)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== tests (sanitised build)"
ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
exit $status
