#!/usr/bin/env bash
# The program's start, measured as a user sees it: the staged program is
# started N times (default 10) in a private Xvfb, in a fresh folder holding
# the automatic settings file of the stage (the demonstration driver in
# slot P), and for each start the time until its window is mapped and
# until the title shows a live reading of the driver. Prints each start
# and the median and worst of both.
#   bench/startup.sh [build-dir] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
if [ -z "${DISPLAY:-}" ] || [ -z "${DRAVILO_STARTUP_IN_XVFB:-}" ]; then
  DRAVILO_STARTUP_IN_XVFB=1 exec scripts/with-xvfb.sh "$0" "$@"
fi
command -v xdotool >/dev/null || { echo "startup: xdotool is needed"; exit 77; }
stage=$(cd "$build/stage" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$stage/dravilo-auto.cfg" "$work/"
ln -s "$stage/drv_systempc.so" "$work/drv_systempc.so"
now() { date +%s%N; }
shown=() reading=()
for i in $(seq "$runs"); do
  rm -rf "$work/home" && mkdir -p "$work/home"
  t0=$(now)
  (cd "$work" && HOME="$work/home" XDG_DATA_HOME="$work/home/data" exec "$stage/dravilo") &
  pid=$!
  t_shown=""
  while :; do
    w=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -n 1 || true)
    if [ -n "$w" ]; then
      [ -n "$t_shown" ] || t_shown=$(now)
      title=$(xdotool getwindowname "$w" 2>/dev/null || true)
      case "$title" in *:*:*) break ;; esac
    fi
    if [ $(( ($(now) - t0) / 1000000 )) -gt 10000 ]; then
      echo "startup: no reading in the title after 10 s"; kill "$pid"; exit 1
    fi
    sleep 0.002
  done
  t_read=$(now)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  shown+=($(( (t_shown - t0) / 1000000 )))
  reading+=($(( (t_read - t0) / 1000000 )))
  echo "start $i: window after ${shown[-1]} ms, first reading after ${reading[-1]} ms ($title)"
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print "median " a[int((NR+1)/2)] " ms, worst " a[NR] " ms"}'; }
echo "window shown:  $(stats "${shown[@]}")"
echo "first reading: $(stats "${reading[@]}")"
