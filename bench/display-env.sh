# Sourced by the benchmark scripts once `here` and `display_dir` are set: the
# programs draw on a private Xvfb display and keep whatever they store under a
# throw-away home; both go away when the script ends.
HOME=$(mktemp -d)
export HOME
"$here/../tests/page/display.sh" start "$display_dir" >/dev/null
trap '"$here/../tests/page/display.sh" stop "$display_dir"; rm -rf "$HOME"' EXIT
DISPLAY=":$(cat "$display_dir/display")"
export DISPLAY NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
