#!/usr/bin/env bash
# Builds the sketch the way the Arduino IDE does (arduino-builder: the IDE's
# own sketch preprocessing, prototypes included) for the Uno and the Nano
# (ATmega328P) with every warning on, and fails on any warning
# or error in the sketch's own files. Exits 77 (skipped) without
# arduino-builder or the AVR core.
#
#   firmware/ide_build.sh [work folder]
set -u
here=$(cd "$(dirname "$0")" && pwd)
sketch=$here/dravilo_board/dravilo_board.ino
hw=/usr/share/arduino/hardware
if ! command -v arduino-builder >/dev/null 2>&1 || [ ! -d "$hw/arduino/avr/cores/arduino" ]; then
  echo "skipped: arduino-builder or the Arduino AVR core is not installed" >&2
  exit 77
fi
work=${1:-$(mktemp -d)}
status=0
for fqbn in arduino:avr:uno arduino:avr:nano:cpu=atmega328; do
  build=$work/${fqbn//[:=]/_}
  rm -rf "$build" && mkdir -p "$build/cache"
  # Debian's avr-gcc 5 gives DECIMAL_DIG to C only, which the core's
  # WString.cpp needs in C++ too; the IDEs from arduino.cc bring a newer
  # compiler and need nothing.
  log=$build/log.txt
  if ! arduino-builder -compile -hardware "$hw" -tools "$hw/tools" -fqbn "$fqbn" \
      -build-path "$build" -build-cache "$build/cache" -warnings all \
      -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__ "$sketch" >"$log" 2>&1; then
    echo "$fqbn: the build failed:" >&2
    cat "$log" >&2
    status=1
    continue
  fi
  if grep -E "(dravilo_board\.ino|protocol\.h|capture\.h)[^ ]*:[0-9]+:[0-9]+: (warning|error)" "$log" >&2; then
    echo "$fqbn: warnings in the sketch" >&2
    status=1
    continue
  fi
  grep -E "^(Sketch uses|Global variables)" "$log"
done
exit $status
