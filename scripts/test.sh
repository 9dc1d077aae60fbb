#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a bounded fuzz run of the server-event
# decoding and dispatch, every test on the normal build, then every test once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null QUORVANE_SPEECH=print
jobs="$(nproc)"

bash scripts/setup.sh

if [ "${QUORVANE_SKIP_FUZZ:-0}" != "1" ]; then
  bash scripts/fuzz.sh
fi

ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300

if [ "${QUORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  QUORVANE_BUILD_DIR=build-asan bash scripts/setup.sh -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600
fi
