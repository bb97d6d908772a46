#!/usr/bin/env bash
# Every subsystem under src/ includes only its own layer and those below it:
#
#   util < providers, shell < settings, store, host < world, manuscript, import
#        < index, templates, export < engine < assist, chat < app
#
# Folders of the same rank may include each other. app/ holds the process entry
# and the composition root, which registers every subsystem's commands; being
# the top layer it may include all of them, so there is no exception.
# Prints each include of a higher layer as file:line, and each folder or source
# file under src/ that has no place in the order, and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# One rank per line, lowest first; folders on one line share a rank.
order='util
providers shell
settings store host
world manuscript import
index templates export
engine
assist chat
app'

status=0

# A folder missing from the order would otherwise pass unchecked.
for dir in src/*/; do
  dir=${dir#src/}
  dir=${dir%/}
  if ! grep -qwx -- "$dir" <<<"${order// /$'\n'}"; then
    echo "src/$dir: folder has no place in the layer order (add it to $0)"
    status=1
  fi
done
for file in src/*; do
  [[ -f $file ]] || continue
  echo "$file: source file outside every layer folder (move it into one, e.g. src/app/)"
  status=1
done

# One pass over every include line: the file, its line, and what it includes.
if ! { grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' src --include='*.cpp' --include='*.hpp' || true; } |
  awk -v order="$order" '
    BEGIN {
      n = split(order, rows, "\n")
      for (i = 1; i <= n; ++i) {
        m = split(rows[i], names, " ")
        for (j = 1; j <= m; ++j) rank[names[j]] = i - 1
      }
      bad = 0
    }
    {
      # file:line:text, where the text may itself hold colons.
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      match(text, /"[^"]*"/)
      included = substr(text, RSTART + 1, RLENGTH - 2)
      from = substr(file, 5); sub(/\/.*/, "", from)
      to = included; sub(/\/.*/, "", to)
      if (!(from in rank) || !(to in rank)) next
      if (rank[to] > rank[from]) {
        printf "%s:%s: includes \"%s\": %s (layer %d) may not include %s (layer %d)\n",
          file, line, included, from, rank[from], to, rank[to]
        bad = 1
      }
    }
    END { exit bad }'; then
  status=1
fi

if ((status != 0)); then
  echo "Layers, each including only what stands below it:" >&2
  echo "  util < providers, shell < settings, store, host < world, manuscript, import < index, templates, export < engine < assist, chat < app" >&2
fi
exit $status
