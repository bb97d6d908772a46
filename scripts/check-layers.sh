#!/usr/bin/env bash
# Every subsystem under src/ includes only its own layer and those below it:
#
#   util < providers, shell < settings, store, host < world, manuscript, import
#        < index, templates, export < engine < assist, chat < app
#
# Folders of the same rank may include each other. app/ holds the process entry
# and the composition root, which registers every subsystem's commands; being
# the top layer it may include all of them, so there is no exception.
#
# The includes are the compiler's own: every file under src/ (sources and
# headers alike) is preprocessed by g++ with the build's flags, and its -H
# report names each file it opened and which file opened it. Whatever form an
# include takes ("%:include", "#import", behind a comment, a macro, an .ipp
# file included in turn), the check sees the file the compiler read. System
# headers are left unread (-nostdinc, and -MG skips a header not found), which
# keeps the whole check to seconds; includes between files of the tree are
# resolved exactly as in the build.
#
# Prints each include of a higher layer as file:line, each include the
# compiler cannot follow (a macro that names no header), each folder or source
# file under src/ that has no place in the order, and fails if there is one.
#
# usage: check-layers.sh [TREE]   (the checkout by default; its test uses small trees)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
root=$PWD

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

# The build's defines and include folders, from its compile commands when
# there are some: defines can choose which header a file includes.
flags=(-std=c++23 -Isrc)
commands=${LAYER_CHECK_COMPILE_COMMANDS:-${BUILD:-build}/compile_commands.json}
if [[ -f $commands ]]; then
  mapfile -t flags < <(python3 - "$commands" <<'EOF'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
core = next((e for e in entries if "tolvan_core.dir" in e.get("command", "")), entries[0] if entries else None)
words = shlex.split(core["command"]) if core else []
keep, i = [], 0
while i < len(words):
    w = words[i]
    if w in ("-D", "-I", "-iquote", "-U"):
        keep += [w + words[i + 1]]
        i += 1
    elif w.startswith(("-D", "-I", "-iquote", "-U", "-std=")):
        keep.append(w)
    i += 1
print("\n".join(keep or ["-std=c++23", "-Isrc"]))
EOF
  )
fi

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# One preprocessor run per file, each file's report apart; headers are read as
# C++ on their own too, so that a header no source includes is checked, and
# one source's include guard cannot hide another file's include. The
# compiler proper is run without its driver, files in batches, which halves
# the time that starting processes takes.
cc1plus=$(g++ -print-prog-name=cc1plus)
find src -type f -print0 |
  xargs -0 -n 16 -P "$(nproc)" bash -c '
    cc1plus=$1 reports=$2 count=$3; shift 3
    flags=("${@:1:count}"); shift "$count"
    for file; do
      "$cc1plus" -E -quiet -nostdinc -M -MG -MF /dev/null -H -Wno-deprecated "${flags[@]}" "$file" -o /dev/null \
        2>"$reports/${file//\//@}.log" || true
    done
  ' bash "$cc1plus" "$reports" "${#flags[@]}" "${flags[@]}"

if ! awk -v order="$order" -v root="$root/" '
    BEGIN {
      n = split(order, rows, "\n")
      for (i = 1; i <= n; ++i) {
        m = split(rows[i], names, " ")
        for (j = 1; j <= m; ++j) rank[names[j]] = i - 1
      }
      bad = 0
    }
    # A path of the tree relative to its root, its "." and ".." parts folded;
    # a path outside the tree stays absolute.
    function normal(path,    parts, n, i, out, depth, k) {
      if (index(path, root) == 1) path = substr(path, length(root) + 1)
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; ++i) {
        if (parts[i] == "." || (parts[i] == "" && i > 1)) continue
        if (parts[i] == ".." && depth > 0 && out[depth] != ".." && out[depth] != "") { --depth; continue }
        out[++depth] = parts[i]
      }
      path = ""
      for (k = 1; k <= depth; ++k) path = path (k > 1 ? "/" : "") out[k]
      return path
    }
    # The first line of `file` that names the included file, for the report.
    function line_of(file, included,    name, text, n, found) {
      name = included; sub(/.*\//, "", name)
      n = 0; found = 0
      while ((getline text < file) > 0) {
        ++n
        if (!found && index(text, name)) found = n
      }
      close(file)
      return found ? found : 1
    }
    function report(file, line, message) {
      if (seen[file, line, message]++) return
      printf "%s:%s: %s\n", file, line, message
      bad = 1
    }
    FNR == 1 {
      unit = FILENAME; sub(/.*\//, "", unit); sub(/\.log$/, "", unit); gsub(/@/, "/", unit)
      delete opened
    }
    /^\.+ / {
      depth = index($0, " ") - 1
      target = normal(substr($0, depth + 2))
      from_file = depth == 1 ? unit : opened[depth - 1]
      opened[depth] = target
      if (edges[from_file, target]++) next
      if (from_file !~ /^src\//) next
      from = substr(from_file, 5); sub(/\/.*/, "", from)
      if (target ~ /^\//) next
      if (target !~ /^src\//) {
        report(from_file, line_of(from_file, target), "includes " target ", which lies outside src/")
        next
      }
      to = substr(target, 5)
      if (to !~ /\//) next
      sub(/\/.*/, "", to)
      if (!(from in rank) || !(to in rank)) next
      if (rank[to] > rank[from]) {
        report(from_file, line_of(from_file, target), sprintf("includes %s: %s (layer %d) may not include %s (layer %d)",
          target, from, rank[from], to, rank[to]))
      }
      next
    }
    # An include the preprocessor could not follow: a macro that names no header.
    /: error: #include(_next)? (expects|nested)/ {
      split($0, at, ":")
      report(normal(at[1]), at[2], "computed include, which the layer check cannot follow: name the header")
    }
    END { exit bad }' "$reports"/*.log; then
  status=1
fi

if ((status != 0)); then
  echo "Layers, each including only what stands below it:" >&2
  echo "  util < providers, shell < settings, store, host < world, manuscript, import < index, templates, export < engine < assist, chat < app" >&2
fi
exit $status
