#!/bin/sh
# Stripped size in bytes of each program:   size NAME BYTES
#   bench/binary_size.sh NAME=PROGRAM...
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "$@"; do
  name=${entry%%=*}
  strip -o "$work/$name" "${entry#*=}"
  echo "size $name $(stat -c %s "$work/$name")"
done
