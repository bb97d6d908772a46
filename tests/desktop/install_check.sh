#!/usr/bin/env bash
# Installs into a temporary prefix and checks what a Linux desktop reads: the
# desktop entry validates and a .tolvan file has the project file type.
# usage: install_check.sh PROGRAM
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in desktop-file-validate xdg-mime gio update-mime-database; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 77; }
done
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$root/scripts/install.sh" "$prefix" "$1" >/dev/null 2>&1

desktop-file-validate "$prefix/share/applications/tolvan.desktop"
grep -qx "Exec=$prefix/bin/tolvan %F" "$prefix/share/applications/tolvan.desktop"
test -x "$prefix/bin/tolvan"
test -f "$prefix/lib/tolvan/tolvan-desktop.so"
test -f "$prefix/share/icons/hicolor/scalable/apps/tolvan.svg"

cd "$prefix"
(cd "$root/tests/desktop" && zip -q "$prefix/x.tolvan" install_check.sh)
type="$(XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_CURRENT_DESKTOP=GNOME \
  xdg-mime query filetype x.tolvan)"
if [[ $type != application/x-tolvan ]]; then
  echo "x.tolvan has the type '$type'"
  exit 1
fi
echo "desktop entry and file type installed"
