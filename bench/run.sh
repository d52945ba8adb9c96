#!/bin/sh
# Runs every benchmark against the build in BUILD_DIR on a private Xvfb
# display; each prints one line.
#   bench/run.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
installer="$build/tessolin-installer"
floor="$build/bench/tessolin-floor"
display_dir="$build/bench/display"

"$here/../tests/page/display.sh" start "$display_dir" >/dev/null
trap '"$here/../tests/page/display.sh" stop "$display_dir"' EXIT
DISPLAY=":$(cat "$display_dir/display")"
export DISPLAY NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

"$build/bench/window_probe" paint "$installer" "$floor" 10
"$build/bench/window_probe" memory "$installer" "$floor" 5
node "$here/round_trip.mjs" "$installer" "$floor"
sh "$here/binary_size.sh" "$installer" "$floor"
