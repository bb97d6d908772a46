#!/usr/bin/env bash
# Installs the program, its desktop entry, the project file type and the icon
# below a prefix (default ~/.local), so a double-clicked .tolvan file opens Tolvan.
# usage: scripts/install.sh [PREFIX] [PROGRAM]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-$HOME/.local}"
program="${2:-$root/build/tolvan}"
linux="$root/resources/linux"

install -Dm755 "$program" "$prefix/bin/tolvan"
# The desktop host, which the program loads when it opens a window.
install -Dm755 "$(dirname "$program")/tolvan-desktop.so" "$prefix/lib/tolvan/tolvan-desktop.so"
mkdir -p "$prefix/share/applications"
sed "s|@BINDIR@|$prefix/bin|" "$linux/tolvan.desktop.in" > "$prefix/share/applications/tolvan.desktop"
chmod 644 "$prefix/share/applications/tolvan.desktop"
install -Dm644 "$linux/tolvan-mime.xml" "$prefix/share/mime/packages/tolvan.xml"
install -Dm644 "$linux/tolvan.svg" "$prefix/share/icons/hicolor/scalable/apps/tolvan.svg"

# The caches the desktop reads; each tool is optional on a minimal system.
if command -v update-mime-database >/dev/null; then update-mime-database "$prefix/share/mime"; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$prefix/share/applications"; fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
echo "Installed Tolvan below $prefix"
