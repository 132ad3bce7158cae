#!/usr/bin/env bash
# Builds and starts the desktop application; with no file it opens the bundled sample model.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-release.sh
app=build/release/app/tessaly
if [ ! -x "$app" ]; then
  echo "The desktop application is not part of this build yet." >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- "$PWD/resources/samples/sample.step"
fi
exec "$app" "$@"
