#!/bin/sh
# Opens a drawing in LibreCAD on a virtual screen, answers its notice about DWG files, zooms to
# the drawing and saves a screenshot as PNG and PPM, and its debugging log with what its DWG reader
# decoded. Usage: librecad_shot.sh drawing out-base
set -u
drawing="$1"
out="$2"
config="$(mktemp -d)"
mkdir -p "$config/LibreCAD"
# Skip the first-start dialog.
printf '[Startup]\nFirstLoad=0\n' > "$config/LibreCAD/LibreCAD.conf"
export XDG_CONFIG_HOME="$config"
# One virtual screen at a time: parallel test programs would race for the same display number.
# Generous waits: LibreCAD starts slowly on a busy machine, and a short wait screenshots its notice.
flock "${TMPDIR:-/tmp}/tessaly-librecad.lock" timeout 150 xvfb-run -a -s "-screen 0 1280x900x24" sh -c '
  librecad -d6 "$0" > "$1.log" 2>&1 &
  pid=$!
  # The notice about DWG files, then the window titled with the loaded file.
  timeout 60 xdotool search --sync --onlyvisible --name "^Information\$" > /dev/null
  sleep 0.5
  xdotool key Return
  timeout 60 xdotool search --sync --onlyvisible --name "$(basename "$0")" > /dev/null
  sleep 1
  xdotool type --delay 40 za
  xdotool key Return
  sleep 1.5
  import -window root "$1.png"
  kill $pid
  wait $pid 2>/dev/null
  true' "$drawing" "$out"
status=$?
rm -rf "$config"
[ -f "$out.png" ] && convert "$out.png" "$out.ppm"
exit $status
