#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs the whole suite in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE=ON -DTESSALY_BENCH=ON >/dev/null
# A clean build prints no compiler warning. ccache replays a cached compile's warnings, so the log
# holds those of every file compiled in this run.
cmake --build "$build" 2>&1 | tee "$build/build.log"
warnings=$(grep -c "warning:" "$build/build.log" || true)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
status=0
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 900 "$@" || status=$?
# LeakSanitizer's own tracer can crash while it stops the threads of an ending process ("Tracer
# caught signal"); that says nothing of the test, so such tests alone run once more.
if [ "$status" -ne 0 ] && scripts/tracer-crashes-only.py "$build/Testing/Temporary/LastTest.log"; then
    echo "Only LeakSanitizer tracer crashes failed; running those tests again"
    status=0
    # The tracer can crash on a dynamic TLS record that AddressSanitizer's tracking of
    # __tls_get_addr left broken, and then it does so on every run of that binary; the rerun
    # does without that tracking.
    ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0" \
      ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 900 || status=$?
fi
if [ "$warnings" -ne 0 ]; then
    echo "Compiler warnings in the build: $warnings (see $build/build.log); a clean build prints none."
    status=1
fi
exit "$status"
