#!/usr/bin/env bash
# Builds the server-event fuzz target with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz, then feeds it for a bounded time (QUORVANE_FUZZ_SECONDS, 60 by default),
# starting from the seed inputs in fuzz/corpus. Exits non-zero when it finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${QUORVANE_FUZZ_SECONDS:-60}"
build="${QUORVANE_FUZZ_BUILD_DIR:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_FUZZ=ON -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCH=OFF
cmake --build "$build" --target quorvane_event_fuzz -j"$(nproc)"

# New inputs go to a scratch corpus; the seeds in fuzz/corpus are only read.
corpus="$build/event_corpus"
mkdir -p "$corpus"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null QUORVANE_SPEECH=print
# The run's own output is long; it goes to a file, and only a failure shows its end.
log="$build/fuzz.log"
if ! ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/quorvane_event_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -close_fd_mask=3 -dict=fuzz/event.dict -artifact_prefix="$build/" "$corpus" fuzz/corpus >"$log" 2>&1; then
  tail -n 80 "$log"
  echo "The event fuzzer found a failure; the input is in $build/"
  exit 1
fi
grep -E '^Done [0-9]+ runs' "$log" || tail -n 3 "$log"
