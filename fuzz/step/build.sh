#!/usr/bin/env bash
# Builds the STEP reader fuzzer with clang (outside CI) and, with "run", fuzzes for the given
# number of seconds (default 1800) on one core, seeded from the public STEP samples and the
# hand-written files of the STEP tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${root}/build/fuzz"
cmake -S "${root}/fuzz" -B "${out}" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "${out}" --target step_reader_fuzzer -j "${JOBS:-3}"
if [ "${1:-}" = "run" ]; then
  work="${out}/step"
  mkdir -p "${work}/corpus" "${work}/artifacts"
  seeds="${TESSALY_FIXTURES:-${root}/../shared/fixtures}/step"
  "${out}/step_reader_fuzzer" "${work}/corpus" "${root}/tests/step/data/faults" "${root}/tests/step/data/structure" \
    "${seeds}" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=60 -max_len=262144 \
    -max_total_time="${2:-1800}" -artifact_prefix="${work}/artifacts/"
fi
