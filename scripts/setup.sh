#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that building, testing,
# benchmarking and fuzzing Dravilo needs, and generates the fr_FR.UTF-8
# locale the tests run under. Only what is missing is installed, so a second
# run is quick and silent. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config python3
  libgtk2.0-dev libx11-dev fonts-dejavu-core
  xvfb xauth xdotool x11-utils x11-xserver-utils xclip imagemagick
  locales
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  gcc-avr avr-libc binutils-avr arduino-core-avr arduino-mk
  libsimavr-dev simavr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  echo "setup: generating the fr_FR.UTF-8 locale"
  if [ -f /etc/locale.gen ] && grep -q '^# *fr_FR.UTF-8' /etc/locale.gen; then
    as_root sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    as_root locale-gen >/dev/null
  else
    as_root localedef -i fr_FR -f UTF-8 fr_FR.UTF-8
  fi
fi
