#!/usr/bin/env bash
# Runs each test program of the sanitizer build in one process, repeated and shuffled, with the
# environment CTest gives it, to find tests that depend on their order, on state another test left
# behind or on timing. Not part of CI.
# Usage: scripts/repeat-tests.sh [-r repeats] [-j programs at once] [program names, e.g. shell app]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/test
repeats=20
jobs=2
while getopts "r:j:" option; do
    case $option in
        r) repeats=$OPTARG ;;
        j) jobs=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for folder in "$build"/tests/*/; do
        [ -f "$folder/tessaly_$(basename "$folder")_tests_environment.cmake" ] && names+=("$(basename "$folder")")
    done
fi
logs="$build/repeat"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
export TESSALY_TEST_OUTPUT="$root/$build/test-output"
export TESSALY_FIXTURES="$root/../shared/fixtures"

# The program of a test folder; the one of the settings pages is named as the application.
program() {
    local folder="$root/$build/tests/$1"
    if [ -x "$folder/tessaly_$1_tests" ]; then echo "$folder/tessaly_$1_tests"; else echo "$folder/bin/tessaly"; fi
}

run() {
    local name=$1 program started status
    program=$(program "$name")
    started=$(date +%s)
    (cd "tests/$name" && TESSALY_TEST_DATA="$root/tests/$name/data" \
        "$program" --gtest_repeat="$repeats" --gtest_shuffle) >"$logs/$name.log" 2>&1
    status=$?
    echo "$name: exit $status after $(($(date +%s) - started)) s, load $(cut -d' ' -f1-3 /proc/loadavg)" \
        "$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$logs/$name.log") failed runs of tests"
    return $status
}

failed=0
running=0
for name in "${names[@]}"; do
    run "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
