#!/usr/bin/env bash
# Builds the IGES reader fuzzer with clang (outside CI) and, with "run", fuzzes for the given
# number of seconds (default 1800) on one core, seeded from the public IGES samples and the
# hand-written files beside this script.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${root}/build/fuzz"
cmake -S "${root}/fuzz" -B "${out}" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "${out}" --target iges_reader_fuzzer -j "${JOBS:-3}"
if [ "${1:-}" = "run" ]; then
  work="${out}/iges"
  mkdir -p "${work}/corpus" "${work}/artifacts"
  seeds="${TESSALY_FIXTURES:-${root}/../shared/fixtures}/iges"
  # The length cap fits the largest seed (the public samples reach about 1.3 MB), so none is cut.
  max_len=65536
  for size in $(find "${root}/fuzz/iges/seeds" "${seeds}" -type f -printf '%s\n' 2>/dev/null || true); do
    max_len=$((size > max_len ? size : max_len))
  done
  "${out}/iges_reader_fuzzer" "${work}/corpus" "${root}/fuzz/iges/seeds" "${seeds}" -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -timeout=300 -max_len="${max_len}" -max_total_time="${2:-1800}" \
    -artifact_prefix="${work}/artifacts/"
fi
