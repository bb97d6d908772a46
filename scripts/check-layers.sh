#!/usr/bin/env bash
# Every subsystem under src/ includes only its own layer and those below it:
#
#   util < providers, shell < settings, store, host < world, manuscript, import
#        < index, templates, export < engine < assist, chat
#
# Folders of the same rank may include each other. The composition root, which
# registers every subsystem's commands, is the one file allowed to look up.
# Prints each include of a higher layer as file:line and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

composition_root=src/shell/command_registry.cpp

rank_of() {
  case $1 in
    util) echo 0 ;;
    providers | shell) echo 1 ;;
    settings | store | host) echo 2 ;;
    world | manuscript | import) echo 3 ;;
    index | templates | export) echo 4 ;;
    engine) echo 5 ;;
    assist | chat) echo 6 ;;
    *) echo "" ;;
  esac
}

status=0
while IFS=: read -r file line text; do
  [[ $file == "$composition_root" ]] && continue
  included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
  [[ $included == */* ]] || continue
  from=${file#src/}
  from=${from%%/*}
  to=${included%%/*}
  from_rank=$(rank_of "$from")
  to_rank=$(rank_of "$to")
  [[ -n $from_rank && -n $to_rank ]] || continue
  if ((to_rank > from_rank)); then
    echo "$file:$line: includes \"$included\": $from (layer $from_rank) may not include $to (layer $to_rank)"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src --include='*.cpp' --include='*.hpp')

if ((status != 0)); then
  echo "Layers, each including only what stands below it:" >&2
  echo "  util < providers, shell < settings, store, host < world, manuscript, import < index, templates, export < engine < assist, chat" >&2
  echo "  (only $composition_root may include upward)" >&2
fi
exit $status
