#!/usr/bin/env bash
# Builds and starts the desktop application; with no file it opens the bundled sample model.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-release.sh --target tessaly
app=build/release/app/tessaly
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: run it on a desktop, or under xvfb-run." >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- "$PWD/resources/samples/sample.step"
fi
exec "$app" "$@"
