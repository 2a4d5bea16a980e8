#!/usr/bin/env bash
# Installs what is missing, checks the sources, builds the project three times
# (optimised with debug information, optimised as released at -O3, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in each:
# one process per test (ctest), then each test program once as a whole
# process with its tests shuffled, so that damage one test leaves for the
# next shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== temporaries inside co_await expressions"
python3 scripts/check-co-await.py

echo "== format"
bash scripts/check-format.sh

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DAVORANE_SANITIZE=ON

# Leaks fail a test, in every process the tests start (exitcode: LeakSanitizer's
# report ends the process with a failure even where aborting is not possible).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
# The screenshots of the page, kept for a person to look at: the real window
# under Xvfb (screenshots/window; the tour of every view in build/ only) and
# Chromium (screenshots/chromium), in each build folder.
for dir in build build-rel build-asan; do
  echo "== tests ($dir)"
  shots="$root/$dir/screenshots"
  rm -rf "$shots"
  AVORANE_SCREENSHOT_DIR="$shots/window" AVORANE_SCREENSHOTS="$shots/chromium" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done
for dir in build-rel build-asan; do
  echo "== whole test programs, shuffled ($dir)"
  python3 scripts/run-test-programs.py "$dir" --jobs "$jobs" || status=1
done
echo "== screenshots"
for dir in build build-rel build-asan; do echo "$root/$dir/screenshots/window $root/$dir/screenshots/chromium"; done
exit $status
