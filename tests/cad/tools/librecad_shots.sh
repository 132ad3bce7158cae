#!/bin/sh
# Opens a drawing in LibreCAD on a virtual screen and writes screenshots of the whole screen as
# <folder>/shot-<n>.ppm, one after another, until <folder>/stop exists (or after 600 shots).
# LibreCAD's debugging log goes to <folder>/librecad.log. For a DWG drawing LibreCAD's notice
# about DWG files is answered and the view zoomed to the drawing ("za") before each screenshot;
# a DXF drawing is fitted by LibreCAD itself. The caller decides which shot shows the drawing.
# Usage: librecad_shots.sh drawing folder
set -u
drawing="$1"
folder="$2"
config="$(mktemp -d)"
mkdir -p "$config/LibreCAD" "$folder"
# Skip the first-start dialog.
printf '[Startup]\nFirstLoad=0\n' > "$config/LibreCAD/LibreCAD.conf"
export XDG_CONFIG_HOME="$config" HOME="$config"
# One virtual screen at a time: parallel test programs would race for the same display number.
flock "${TMPDIR:-/tmp}/tessaly-librecad.lock" timeout 600 xvfb-run -a -s "-screen 0 1280x900x24" sh -c '
  drawing="$0"; folder="$1"
  librecad -d6 "$drawing" > "$folder/librecad.log" 2>&1 &
  pid=$!
  case "$drawing" in
    *.dwg) timeout 180 xdotool search --sync --onlyvisible --name "^Information\$" windowfocus --sync key Return ;;
  esac
  timeout 180 xdotool search --sync --onlyvisible --name "$(basename "$drawing")" windowfocus --sync > /dev/null
  n=0
  while [ ! -e "$folder/stop" ] && [ "$n" -lt 600 ]; do
    # Typed before every screenshot: keys typed while LibreCAD is still busy opening are lost.
    case "$drawing" in
      *.dwg) xdotool type --delay 40 za; xdotool key Return ;;
    esac
    import -window root "$folder/shot.png" && convert "$folder/shot.png" "$folder/shot.ppm" &&
      mv "$folder/shot.ppm" "$folder/shot-$n.ppm"
    n=$((n + 1))
    sleep 0.3
  done
  kill $pid
  wait $pid 2>/dev/null
  true' "$drawing" "$folder"
status=$?
rm -rf "$config"
exit $status
