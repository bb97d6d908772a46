#!/usr/bin/env bash
# Installs what the project needs: the Debian packages it lists and the
# interface's npm packages. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -v '^\s*#' scripts/debian-packages.txt | sed '/^\s*$/d')
missing=()
for pkg in "${wanted[@]}"; do
  # node and npm may come from outside Debian; then they are already present.
  if [[ $pkg == nodejs && -x "$(command -v node)" ]] || [[ $pkg == npm && -x "$(command -v npm)" ]]; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface's packages, reinstalled when the lock file changed.
if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  (cd ui && npm ci --no-audit --no-fund)
fi

# The typesetting helper: the Typst compiler for Node.js and the book fonts.
typesetter=resources/typesetter
if [[ ! -f $typesetter/node_modules/.package-lock.json || $typesetter/package-lock.json -nt $typesetter/node_modules/.package-lock.json ]]; then
  (cd $typesetter && npm ci --no-audit --no-fund)
fi

# The official provider clients that check the scripted AI server's replies.
clients=tests/providers/clients
if [[ ! -f $clients/node_modules/.package-lock.json || $clients/package-lock.json -nt $clients/node_modules/.package-lock.json ]]; then
  (cd $clients && npm ci --no-audit --no-fund)
fi
