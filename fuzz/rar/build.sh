#!/usr/bin/env bash
# Builds the RAR archive fuzzer with clang (outside CI) and, with "run", fuzzes for the given
# number of seconds (default 1800) seeded from the public RAR samples and from RAR 1.5 archives
# of the test encoder, with memory and time caps.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${root}/build/fuzz"
cmake -S "${root}/fuzz" -B "${out}" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "${out}" --target rar_archive_fuzzer rar15_seed_writer -j "${JOBS:-3}"
if [ "${1:-}" = "run" ]; then
  work="${out}/rar"
  mkdir -p "${work}/corpus" "${work}/artifacts"
  seeds="${TESSALY_FIXTURES:-${root}/../shared/fixtures}/rar"
  "${out}/rar15_seed_writer" "${work}/seeds15"
  "${out}/rar_archive_fuzzer" "${work}/corpus" "${seeds}" "${work}/seeds15" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -max_len=1100000 -max_total_time="${2:-1800}" -artifact_prefix="${work}/artifacts/"
fi
