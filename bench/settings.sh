#!/bin/sh
# What each of the installer's engine settings is worth: the tuned floor
# against the tuned floor without that one setting, and against WebKit's
# defaults. Not part of make bench; run it after changing a setting.
#   bench/settings.sh BUILD_DIR [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
runs=${2:-10}
floor="$build/bench/tessolin-floor"
display_dir="$build/bench/display"

. "$here/display-env.sh"

set -- tuned="$floor --tuned" default="$floor"
for setting in $("$floor" --list-settings); do
  set -- "$@" "without-$setting=$floor --tuned-without=$setting"
done
"$build/bench/window_probe" paint "$runs" "$@"
"$build/bench/window_probe" memory 5 3 "$@"
