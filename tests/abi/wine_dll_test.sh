#!/usr/bin/env bash
# Runs abi_host.exe under wine on the Windows build of the demonstration
# driver: every exported name called, values and the stack checked. The
# three calibration names each show the driver's message box; it is closed
# as a user would, with Return, and each must have shown. Runs inside a
# private X server (scripts/with-xvfb.sh), in a wine prefix of its own.
# Exits 77 (skipped) without wine or xdotool.
set -u
exe=$1
dll=$2
command -v wine >/dev/null 2>&1 || { echo "skipped: wine is not installed" >&2; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "skipped: xdotool is not installed" >&2; exit 77; }

work=$(mktemp -d)
trap 'kill $closer 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cp "$exe" "$dll" "$work/"
wineboot -i >/dev/null 2>&1

# Closes each calibration box as it shows (Return, as a user would), and
# counts the boxes by window id; a box that stays is pressed again.
(
  seen=" "
  while :; do
    for id in $(xdotool search --onlyvisible --name '^Message envoy' 2>/dev/null); do
      case "$seen" in *" $id "*) ;; *) seen="$seen$id "; echo "$seen" >"$work/closed" ;; esac
      xdotool windowfocus "$id" key --window "$id" Return 2>/dev/null
    done
    sleep 0.3
  done
) &
closer=$!

cd "$work"
timeout 120 wine ./"$(basename "$exe")" --systempc "$(basename "$dll")"
status=$?
closed=$(wc -w <"$work/closed" 2>/dev/null || echo 0)
echo "wine: calibration boxes closed: $closed"
if [ "$status" -ne 0 ]; then
  echo "wine: abi_host failed ($status)"
  exit 1
fi
if [ "$closed" -ne 3 ]; then
  echo "wine: expected 3 calibration boxes (calibration, stdcalibration, ccalibration)"
  exit 1
fi
