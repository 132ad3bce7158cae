#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; with --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc' '*.inl' | xargs -0 -n 40 -P "$(nproc)" clang-format "${mode[@]}"
