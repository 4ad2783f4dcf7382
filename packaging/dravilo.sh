#!/bin/sh
# Starts Dravilo in the user's own folder (~/Dravilo, or $DRAVILO_HOME), so
# that the driver and file dialogs open there and the relative driver names
# of dravilo-auto.cfg work. The first start creates the folder with links to
# the installed drivers, language files and help pages (with their
# pictures), and a copy of the
# automatic settings file (demonstration driver in slot P). Nothing the user
# already has there is replaced.
set -e
lib=/usr/lib/dravilo
dir=${DRAVILO_HOME:-$HOME/Dravilo}
mkdir -p "$dir"
for f in "$lib"/drv_*.so "$lib"/*.lng "$lib"/dravilo-hlp*.html "$lib"/*.png; do
  [ -e "$f" ] || continue
  name=${f##*/}
  if [ ! -e "$dir/$name" ] && [ ! -L "$dir/$name" ]; then
    ln -s "$f" "$dir/$name"
  fi
done
if [ ! -e "$dir/dravilo-auto.cfg" ] && [ ! -L "$dir/dravilo-auto.cfg" ]; then
  cp "$lib/dravilo-auto.cfg" "$dir/dravilo-auto.cfg"
fi
cd "$dir"
exec "$lib/dravilo" "$@"
