#!/bin/sh
# Stripped size of the installer and of the floor.
#   bench/binary_size.sh INSTALLER FLOOR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip -o "$work/installer" "$1"
strip -o "$work/floor" "$2"
ours=$(stat -c %s "$work/installer")
base=$(stat -c %s "$work/floor")
awk -v a="$ours" -v b="$base" 'BEGIN {
  printf "stripped binary: installer %.0f KiB, floor %.0f KiB, ratio %.2f\n", a / 1024, b / 1024, a / b
}'
