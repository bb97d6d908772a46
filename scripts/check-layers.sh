#!/usr/bin/env bash
# Every subsystem under src/ includes only its own layer and those below it:
#
#   util < providers, shell < settings, store, host < world, manuscript, import
#        < index, templates, export < engine < assist, chat < app
#
# Folders of the same rank may include each other. app/ holds the process entry
# and the composition root, which registers every subsystem's commands; being
# the top layer it may include all of them, so there is no exception.
# Prints each include of a higher layer as file:line, whatever its form, and each
# folder or source file under src/ that has no place in the order, and fails if
# there is one.
set -euo pipefail
# The tree to check: this checkout, or the one named (the check's own test uses small trees).
cd "${1:-$(dirname "$0")/..}"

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

# One pass over every include line, in every form: "folder/file", <folder/file>,
# a path relative to the including file ("../folder/file"), and a computed
# include, which cannot be checked and so is refused. Each path is resolved as
# the compiler would: a quoted one beside the including file first, then below
# src/ (the one include folder of the tree); an angled one below src/ only.
# System headers resolve to no layer folder and pass.
if ! { grep -rnE '^[[:space:]]*#[[:space:]]*include(_next)?([^_a-zA-Z0-9]|$)' src --include='*.cpp' --include='*.hpp' \
  --include='*.h' --include='*.cc' --include='*.inc' || true; } |
  awk -v order="$order" -v files="$(find src -type f)" '
    BEGIN {
      n = split(order, rows, "\n")
      for (i = 1; i <= n; ++i) {
        m = split(rows[i], names, " ")
        for (j = 1; j <= m; ++j) rank[names[j]] = i - 1
      }
      n = split(files, list, "\n")
      for (i = 1; i <= n; ++i) exists[list[i]] = 1
      bad = 0
    }
    # The path with its "." and ".." parts folded; ".." past the start stays.
    function normal(path,    parts, n, i, out, depth, k) {
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; ++i) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == ".." && depth > 0 && out[depth] != "..") { --depth; continue }
        out[++depth] = parts[i]
      }
      path = ""
      for (k = 1; k <= depth; ++k) path = path (k > 1 ? "/" : "") out[k]
      return path
    }
    function report(message) {
      printf "%s:%s: %s\n", file, line, message
      bad = 1
    }
    {
      # file:line:text, where the text may itself hold colons.
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      from = substr(file, 5); sub(/\/.*/, "", from)
      if (match(text, /"[^"]*"/)) {
        included = substr(text, RSTART + 1, RLENGTH - 2)
        if (included ~ /^\.\.?\//) target = normal(dir "/" included)
        else if ((normal(dir "/" included)) in exists) target = normal(dir "/" included)
        else target = normal("src/" included)
        shown = "\"" included "\""
      } else if (match(text, /<[^>]*>/)) {
        included = substr(text, RSTART + 1, RLENGTH - 2)
        target = normal("src/" included)
        shown = "<" included ">"
      } else {
        report("computed include, which the layer check cannot follow: name the header")
        next
      }
      if (target !~ /^src\//) {
        if (text ~ /"/) report("includes " shown ", which reaches outside src/")
        next
      }
      to = substr(target, 5)
      if (to !~ /\//) next
      sub(/\/.*/, "", to)
      if (!(from in rank) || !(to in rank)) next
      if (rank[to] > rank[from]) {
        report(sprintf("includes %s: %s (layer %d) may not include %s (layer %d)",
          shown, from, rank[from], to, rank[to]))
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
