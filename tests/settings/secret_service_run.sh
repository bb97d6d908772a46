#!/usr/bin/env bash
# Runs the Secret Service test against a real keyring daemon on a private
# session bus. Exit 77 (skipped) only when the tools are not installed.
set -euo pipefail
program=$1

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- bash -c '
  set -euo pipefail
  # A password creates and unlocks the login collection without a prompt.
  echo -n tolvan-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then break; fi
    sleep 0.1
  done
  TOLVAN_SECRET_SERVICE_TEST=1 "$1" --gtest_filter=SecretService.StoresReadsBackAndClearsAKey
' bash "$program" 2>&1 | tee "$home/out.txt" | grep -v "Failed to set fd limit" || true

# The test must have run and passed, not been skipped or filtered away.
grep -q "^\[       OK \] SecretService.StoresReadsBackAndClearsAKey" "$home/out.txt"
