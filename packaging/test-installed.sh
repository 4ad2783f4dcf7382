#!/usr/bin/env bash
# The Debian package as a user gets it: installs build/dravilo_*.deb with
# apt-get, checks the desktop entry, the AppStream metadata and the manual
# page in their installed places, starts the program the way the desktop
# entry's Exec line does, with a fresh home, in a private Xvfb, and checks
# that the window title shows live values from the demonstration driver and
# that a file the user already had is left alone; then removes the package
# and checks that nothing it brought is left outside the user's folder.
# Needs root (or sudo). Usage: packaging/test-installed.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

if [ -z "${DISPLAY:-}" ] || [ -z "${DRAVILO_IN_XVFB:-}" ]; then
  DRAVILO_IN_XVFB=1 exec "$root/scripts/with-xvfb.sh" "$0" "$@"
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
fail() {
  echo "package test: FAILED: $*" >&2
  exit 1
}

debs=("$build"/dravilo_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $build (cd $build && cpack -G DEB)"
deb=$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")

# Every path outside the user's folders, before and after: apt's and dpkg's
# own records, caches and logs change with any install and are left out, as
# are the desktop caches that the menu and icon triggers rebuild.
snapshot() {
  find /usr /etc /opt /var/lib -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
       -o -path /var/lib/ucf -o -path /var/lib/systemd \) -prune -o \
    ! -name icon-theme.cache ! -name mimeinfo.cache ! -name ld.so.cache \
    -print 2>/dev/null | sort
}
work=$(mktemp -d)
cleanup() {
  [ -n "${prog:-}" ] && kill "$prog" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
dpkg-query -W dravilo >/dev/null 2>&1 && fail "dravilo is already installed"
snapshot >"$work/before"

echo "package test: installing $(basename "$deb")"
as_root env DEBIAN_FRONTEND=noninteractive flock /tmp/apt.lock \
  apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
removed=0
remove() {
  [ "$removed" = 1 ] && return
  removed=1
  as_root env DEBIAN_FRONTEND=noninteractive flock /tmp/apt.lock \
    apt-get purge -y -qq dravilo >"$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; fail "apt-get purge"; }
}
trap 'remove; cleanup' EXIT

desktop=/usr/share/applications/org.dravilo.Dravilo.desktop
desktop-file-validate "$desktop" || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/org.dravilo.Dravilo.metainfo.xml >/dev/null ||
  fail "AppStream metadata"
man -w dravilo >/dev/null 2>&1 || [ -f /usr/share/man/man1/dravilo.1.gz ] || fail "no manual page"
[ -f /usr/share/icons/hicolor/48x48/apps/dravilo.png ] && [ -f /usr/share/icons/hicolor/scalable/apps/dravilo.svg ] ||
  fail "icons"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -n "$exec_line" ] || fail "no Exec line"

# A fresh home, with one file of the user's own already in the folder.
home="$work/home"
mkdir -p "$home/Dravilo"
echo "mon fichier" >"$home/Dravilo/dravilo-en.lng"
cd /
start=$(date +%s.%N)
env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  sh -c "exec $exec_line" >"$work/prog.log" 2>&1 &
prog=$!

title() { xdotool search --name '^titre ' getwindowname 2>/dev/null | head -n 1 || true; }
t1=""
for _ in $(seq 1 100); do
  t1=$(title)
  [ -n "$t1" ] && break
  sleep 0.1
done
[ -n "$t1" ] || { cat "$work/prog.log"; fail "no window with the driver's values"; }
echo "package test: window with live values after $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
# "titre dll:secondes dans min:17.000 ..." : the value must move.
t2=$t1
for _ in $(seq 1 40); do
  sleep 0.1
  t2=$(title)
  [ "$t2" != "$t1" ] && break
done
echo "package test: window title: $t1 / then: $t2"
case "$t1" in *"secondes dans min"*) ;; *) fail "the title does not name the demonstration channel" ;; esac
[ "$t2" != "$t1" ] || fail "the title's value does not change"
kill "$prog"
wait "$prog" 2>/dev/null || true
prog=""

dir="$home/Dravilo"
for f in drv_systempc.so drv_systempc_ansi.so drv_arduino.so drv_texte.so drv_texte_ansi.so \
         drv_firmata.so drv_firmata_ansi.so drv_sigrok.so dravilo-fr.lng dravilo-hlp.html \
         dravilo-hlp-en.html table-beside-graph.png; do
  [ -L "$dir/$f" ] || fail "$f is not linked in the user's folder"
done
grep -q '^nomfichpilotep\$=./drv_systempc.so' "$dir/dravilo-auto.cfg" || fail "dravilo-auto.cfg"
[ "$(cat "$dir/dravilo-en.lng")" = "mon fichier" ] || fail "the user's own file was replaced"

remove
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/diff"; then
  cat "$work/diff"
  fail "the package left files behind"
fi
echo "package test: installed, started with live values, removed cleanly"
