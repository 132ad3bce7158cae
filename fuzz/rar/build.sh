#!/usr/bin/env bash
# Builds the RAR archive fuzzer with clang (outside CI) and, with "run", fuzzes for the given
# number of seconds (default 1800) seeded from the public RAR samples, with memory and time caps.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${root}/build/fuzz"
mkdir -p "${out}/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"${root}" \
  "${root}/fuzz/rar/RarArchiveFuzzer.cpp" $(find "${root}/rar" -name '*.cpp') "${root}/platform/Exceptions.cpp" \
  "${root}/platform/Stream.cpp" "${root}/platform/SharedBytes.cpp" "${root}/platform/detail/RegularFile.cpp" \
  -lz -lcrypto -o "${out}/rar_archive_fuzzer"
if [ "${1:-}" = "run" ]; then
  seeds="${TESSALY_FIXTURES:-${root}/../shared/fixtures}/rar"
  "${out}/rar_archive_fuzzer" "${out}/corpus" "${seeds}" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -max_len=1100000 -max_total_time="${2:-1800}" -artifact_prefix="${out}/"
fi
