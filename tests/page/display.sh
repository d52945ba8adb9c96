#!/bin/sh
# Starts or stops the private X display the page tests draw on.
#   display.sh start DIR   starts Xvfb, writes DIR/display (its number) and DIR/pid
#   display.sh stop DIR    stops exactly the Xvfb that start wrote down
set -eu
action=$1
dir=$2

case "$action" in
  start)
    mkdir -p "$dir"
    rm -f "$dir/display" "$dir/pid"
    # -displayfd picks a free display number and reports it once the server
    # accepts connections, so there is no race and no fixed number.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -br -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/pid"
    tries=0
    while [ ! -s "$dir/display" ]; do
      tries=$((tries + 1))
      if [ "$tries" -gt 200 ]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
      fi
      sleep 0.05
    done
    echo "Xvfb on :$(cat "$dir/display")"
    ;;
  stop)
    if [ -s "$dir/pid" ]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f "$dir/pid" "$dir/display"
    fi
    ;;
  *)
    echo "usage: display.sh start|stop DIR" >&2
    exit 2
    ;;
esac
