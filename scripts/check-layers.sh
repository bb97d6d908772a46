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
# The includes are the compiler's own, as the build recorded them: each
# compile writes the files it read (its dependency file, which Ninja keeps in
# its log, `ninja -t deps`), with that file's own defines and include folders.
# Whatever form an include takes, behind a macro or a define only one file's
# compile sets, the check sees the file the compiler read; a header reached
# through a symbolic link counts where the link leads. Nothing is compiled
# again, so the check takes seconds, on a tree built as it stands.
#
# A unity batch of the build holds sources of one folder (CMakeLists.txt groups
# them so), and every file it read is held against that folder's layer.
#
# Prints each file of a higher layer (or of the checkout outside src/) that a
# compile read, at the first line of the lower file that names it; each source
# the build has not compiled as it stands; each folder or source file under
# src/ that has no place in the order; and fails if there is one.
#
# usage: check-layers.sh [TREE [BUILD]]   (the checkout and its build/ by default;
#        BUILD relative to TREE; its test uses small trees)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# The system's interpreter: a version manager's shim can take seconds to start.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" - "$PWD" "${2:-${BUILD:-build}}" <<'EOF'
import os
import re
import subprocess
import sys

ORDER = """util
providers shell
settings store host
world manuscript import
index templates export
engine
assist chat
app"""
rank = {name: i for i, row in enumerate(ORDER.splitlines()) for name in row.split()}

root = sys.argv[1]
build = os.path.normpath(os.path.join(root, sys.argv[2]))
src = os.path.join(root, "src")
problems = []


def report(path, line, message):
    problems.append(f"{os.path.relpath(path, root)}:{line}: {message}")


# A folder missing from the order would otherwise pass unchecked.
for name in sorted(os.listdir(src)):
    path = os.path.join(src, name)
    if os.path.isdir(path) and name not in rank:
        problems.append(f"src/{name}: folder has no place in the layer order (add it to scripts/check-layers.sh)")
    elif os.path.isfile(path):
        problems.append(f"src/{name}: source file outside every layer folder (move it into one, e.g. src/app/)")


def records():
    """(object file, [files its compile read, the source first]) for every compile the build recorded."""
    if os.path.exists(os.path.join(build, ".ninja_deps")):
        text = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True, capture_output=True, text=True).stdout
        target, files = None, []
        for line in text.splitlines():
            if line.startswith(" "):
                files.append(line.strip())
            elif line.strip():
                if target:
                    yield target, files
                target, files = line.split(": #deps", 1)[0], []
        if target:
            yield target, files
        return
    # A build tool that leaves the compiler's own dependency files in place.
    for folder, _, names in os.walk(build):
        for name in names:
            if not name.endswith(".d"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read().replace("\\\n", " ")
            rule = re.split(r"(?<!\\):(?:\s|$)", text, maxsplit=1)
            if len(rule) == 2:
                words = re.findall(r"(?:\\ |[^\s])+", rule[1].split("\n", 1)[0])
                yield rule[0].strip(), [w.replace("\\ ", " ") for w in words]


resolved = {}


def real(path):
    """The file a recorded path names: relative paths are the build's; links followed."""
    if path not in resolved:
        resolved[path] = os.path.realpath(os.path.join(build, path))
    return resolved[path]


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def folder_of(path):
    return os.path.relpath(path, src).split(os.sep, 1)[0] if inside(path, src) else None


def unity_members(path):
    """The sources a generated unity file includes, or none for any other file."""
    if not re.match(r"unity_.*\.(cxx|c)$", os.path.basename(path)):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        names = re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M)
    return [os.path.realpath(os.path.join(os.path.dirname(path), n)) for n in names]


def first_line_naming(path, name):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                if name in text:
                    return number
    except OSError:
        pass
    return None


compiled = set()
stale = set()
for target, files in records():
    if not files:
        continue
    first = real(files[0])
    members = [first] if inside(first, src) else [m for m in unity_members(first) if inside(m, src)]
    ranks = [rank[folder_of(m)] for m in members if folder_of(m) in rank]
    if not ranks:
        continue
    compiled.update(members)
    own = min(ranks)
    output = os.path.join(build, target)
    built = os.path.getmtime(output) if os.path.exists(output) else None
    for n, listed in enumerate(files):
        path = real(listed)
        if not inside(path, root) or inside(path, build):
            continue
        # A file read by the last build and changed or removed since.
        if built is not None and inside(path, src) and (not os.path.exists(path) or os.path.getmtime(path) > built):
            stale.add(path)
        folder = folder_of(path)
        if folder is None:
            what = "which lies outside src/"
            too_high = True
        else:
            too_high = folder in rank and rank[folder] > own
            what = f"{folder} (layer {rank.get(folder)})"
        if not too_high:
            continue
        # The file that includes it: the nearest before it in the compile's
        # order, of a lower layer, that names it; else the compiled source.
        name = os.path.basename(listed)
        limit = rank.get(folder, len(rank)) if folder else len(rank)
        blame, line = members[0], 1
        for before in reversed(files[:n]):
            candidate = real(before)
            level = rank.get(folder_of(candidate) or "")
            if level is None or level >= limit:
                continue
            found = first_line_naming(candidate, name)
            if found:
                blame, line = candidate, found
                break
        through = "" if os.path.normpath(os.path.join(build, listed)) == path else f" (as {listed})"
        by = folder_of(blame)
        report(blame, line, f"includes {os.path.relpath(path, root)}{through}: {by} (layer {rank.get(by)}) "
               f"may not include {what}")

for folder, _, names in os.walk(src):
    for name in names:
        path = os.path.realpath(os.path.join(folder, name))
        if name.endswith((".cpp", ".cc", ".c")) and folder_of(path) in rank and path not in compiled:
            report(os.path.join(folder, name), 1, f"no compile of it is recorded in {os.path.relpath(build, root)}/ "
                   "(it does not build, or the build is not done): build, then check")
for path in sorted(stale):
    report(path, 1, "changed since the build last compiled what reads it: build, then check")

if problems:
    print("\n".join(sorted(set(problems))))
    print("Layers, each including only what stands below it:", file=sys.stderr)
    print("  util < providers, shell < settings, store, host < world, manuscript, import < index, templates, export"
          " < engine < assist, chat < app", file=sys.stderr)
    sys.exit(1)
EOF
