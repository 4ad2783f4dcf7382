#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages Dravilo needs, in two sets:
#   scripts/setup.sh run    what building and running the program, its
#                           drivers, boardsim, boardemu and the board's
#                           firmware (which boardemu runs) need
#   scripts/setup.sh        (or "test") everything: the run set, the tests,
#                           benchmarks, fuzzing, the cross and firmware
#                           toolchains, packaging checks, the 32-bit x86
#                           build and wine; also generates the fr_FR.UTF-8
#                           locale the tests run under
# Only what is missing is installed, so a second run is quick and silent.
# Needs root (or sudo) only when something is missing. apt-get runs under
# flock /tmp/apt.lock so that two set-ups never run it at once.
set -euo pipefail
set_name=${1:-test}

run_packages=(
  g++ cmake make pkg-config
  libgtk2.0-dev libx11-dev fonts-dejavu-core
  libsimavr-dev
  gcc-avr avr-libc binutils-avr arduino-core-avr
  libgsl-dev libsqlite3-dev libxlsxwriter-dev
  libsoup-3.0-dev libqrencode-dev
  libmosquitto-dev nlohmann-json3-dev
  libsigrok-dev
)

test_packages=(
  python3
  xvfb xauth xdotool x11-utils x11-xserver-utils xclip imagemagick
  locales
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  arduino-mk
  simavr
  python3-scipy python3-numpy python3-openpyxl
  lintian appstream desktop-file-utils dpkg-dev fakeroot file
  chromium nodejs firefox-esr
  mosquitto mosquitto-clients
  libmuparser-dev libopenblas-dev libopenblas0-serial
)

# The 32-bit x86 build (cmake/i386-linux.cmake) and wine for the Windows
# library. Installing wine32 brings i386 copies of some base libraries,
# which then move to the same version as their amd64 twins. libgsl-dev is
# not multi-arch: its i386 copy would remove the amd64 one, so only GSL's
# i386 run-time libraries are installed (cmake/i386-linux.cmake pairs them
# with the amd64 headers).
i386_packages=(
  gcc-multilib g++-multilib
  libgtk2.0-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  libgsl27:i386 libgslcblas0:i386 libsqlite3-dev:i386 libxlsxwriter-dev:i386
  libsigrok4:i386
  wine wine32:i386
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}" "${i386_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
apt() {
  as_root flock /tmp/apt.lock apt-get "$@"
}

if [ "$set_name" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  as_root dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt update -qq
  apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$set_name" = test ] && ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  echo "setup: generating the fr_FR.UTF-8 locale"
  if [ -f /etc/locale.gen ] && grep -q '^# *fr_FR.UTF-8' /etc/locale.gen; then
    as_root sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    as_root locale-gen >/dev/null
  else
    as_root localedef -i fr_FR -f UTF-8 fr_FR.UTF-8
  fi
fi
