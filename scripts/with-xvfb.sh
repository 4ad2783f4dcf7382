#!/usr/bin/env bash
# Runs a command inside a private Xvfb server of its own (a free display
# number, found with -displayfd), with no window manager. Exits 77, which
# CTest reports as "skipped", when no X server can be started.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed (run scripts/setup.sh)" >&2
  exit 77
fi
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/fd" 2>"$dir/log" &
xvfb=$!
display=""
if read -r -t 20 display <"$dir/fd" && [ -n "$display" ]; then :; fi
if [ -z "$display" ]; then
  echo "skipped: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 77
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
"$@"
