#!/usr/bin/env bash
# The layer check against small trees, each built as the real one is (Ninja,
# the compiler's dependency files): each case adds one line to one file of a
# tree holding a low folder (store) and a high one (chat), builds it, and names
# the answer. A case may first add a line to another file (file:line), or make
# a symbolic link (link->target); and may give the file's compile flags of its
# own ("unity": store's sources compiled as one unity batch).
# usage: check_layers_test.sh [CHECK_SCRIPT [BUILD]]   (BUILD: the checkout's own build, checked last)
set -euo pipefail
shopt -s extglob globstar
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="${1:-$here/scripts/check-layers.sh}"
own_build="${2:-$here/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

base="$work/base"
mkdir -p "$base/src/store/chat" "$base/src/chat" "$base/tests/support"
touch "$base/src/store/vcs.hpp" "$base/src/store/vcs.cpp" "$base/src/chat/turn.hpp" \
  "$base/src/chat/turn.cpp" "$base/tests/support/helper.hpp" "$base/src/store/chat/nested.hpp"
# A header is checked through the sources that include it.
echo '#include "vcs.hpp"' >"$base/src/store/vcs_user.cpp"

# Writes the tree's build.ninja (every source under src/ compiled alone, or
# store's in one unity batch) and builds it; a source that does not compile
# leaves no record.
build() {
  local tree=$1 special=$2 flags=$3
  mkdir -p "$tree/build"
  {
    printf 'rule cxx\n  command = g++ -std=c++23 -I../src $flags -MD -MF $out.d -E $in -o $out\n'
    printf '  depfile = $out.d\n  deps = gcc\n'
    local file
    for file in "$tree"/src/**/*.cpp; do
      file=${file#"$tree"/}
      if [[ $flags == unity && $file == src/store/* ]]; then
        echo "#include \"$tree/$file\"" >>"$tree/build/unity_store_0_cxx.cxx"
        continue
      fi
      printf 'build obj/%s.o: cxx ../%s\n' "$file" "$file"
      [[ $file == "$special" && $flags != unity ]] && printf '  flags = %s\n' "$flags"
    done
    [[ $flags == unity ]] && printf 'build obj/unity_store_0_cxx.cxx.o: cxx unity_store_0_cxx.cxx\n'
  } >>"$tree/build/build.ninja"
  ninja -C "$tree/build" -k 0 >/dev/null 2>&1 || true
}

# file | line added to it | expected exit code | another file:line added, or link->target | the file's flags
cases='src/store/vcs.cpp|#include "chat/turn.hpp"|1
src/store/vcs.cpp|#include <chat/turn.hpp>|1
src/store/vcs.cpp|#include "../chat/turn.hpp"|1
src/store/vcs.cpp|#include "./../chat/turn.hpp"|1
src/store/vcs.cpp|#include "../store/../chat/turn.hpp"|1
src/store/vcs.cpp|  #  include   <chat/turn.hpp>  // spaced|1
src/store/vcs.hpp|#include <chat/turn.hpp>|1
src/store/vcs.cpp|#include_next <chat/turn.hpp>|1
src/store/vcs.cpp|#include "../../tests/support/helper.hpp"|1
src/store/vcs.cpp|#include TURN_HEADER|1
src/chat/turn.cpp|#include "store/vcs.hpp"|0
src/chat/turn.cpp|#include <store/vcs.hpp>|0
src/chat/turn.cpp|#include "../store/vcs.hpp"|0
src/store/vcs.cpp|#include "vcs.hpp"|0
src/store/vcs.cpp|#include <fmt/format.h>|0
src/store/vcs.cpp|#include <zip.h>|0
src/store/vcs.cpp|// #include <chat/turn.hpp>|0
src/store/vcs.cpp|const char* text = "#include <chat/turn.hpp>";|0
src/store/vcs.hpp|#include "chat/turn.hpp"|1
src/store/chat/nested.cpp|#include "nested.hpp"|0
src/store/vcs.cpp|#include "chat/nested.hpp"|0
src/extra/x.cpp|#include "store/vcs.hpp"|1
src/loose.cpp|#include "store/vcs.hpp"|1
src/store/vcs.cpp|%:include <chat/turn.hpp>|1
src/store/vcs.cpp|/* x */ #include <chat/turn.hpp>|1
src/store/vcs.cpp|#import <chat/turn.hpp>|1
src/store/vcs.ipp|#include <chat/turn.hpp>|1|src/store/vcs.cpp:#include "vcs.ipp"
src/store/vcs.cpp|#define TURN <chat/turn.hpp>\n#include TURN|1
src/store/vcs.cpp|#include <chat/turn.hpp> /* a form the compiler reads */ // and more|1
src/chat/turn.cpp|%:include <store/vcs.hpp>|0
src/store/vcs.cpp|#if 0\n#include <chat/turn.hpp>\n#endif|0
src/store/vcs.cpp|#ifdef WITH_TURN\n#include <chat/turn.hpp>\n#endif|1||-DWITH_TURN
src/store/vcs.cpp|#if defined(WITH_TURN)\n#include <chat/turn.hpp>\n#endif|0||-DWITHOUT_TURN
src/store/vcs.cpp|#include "link.hpp"|1|src/store/link.hpp->../chat/turn.hpp
src/store/vcs.cpp|#include "store/chats/turn.hpp"|1|src/store/chats->../chat
src/chat/turn.cpp|#include "link.hpp"|0|src/chat/link.hpp->../store/vcs.hpp
src/store/vcs.cpp|#include <chat/turn.hpp>|1||unity
src/store/vcs.cpp|#include <store/vcs.hpp>|0||unity'

# One case: its tree, its build, the check's answer; prints a failure, if any.
run_case() {
  local count=$1 file=$2 text=$3 expected=$4 also=$5 flags=$6
  local tree="$work/case$count" out rc
  cp -r "$base" "$tree"
  mkdir -p "$(dirname "$tree/$file")"
  if [[ $also == *'->'* ]]; then
    ln -s "${also#*->}" "$tree/${also%%->*}"
  elif [[ -n $also ]]; then
    printf '%s\n' "${also#*:}" >>"$tree/${also%%:*}"
  fi
  printf '%b\n' "$text" >>"$tree/$file"
  build "$tree" "$file" "$flags"
  set +e
  out="$("$check" "$tree" build 2>&1)"
  rc=$?
  set -e
  if [[ $rc != "$expected" ]]; then
    echo "FAIL: $file: '$text' ${flags:+($flags)}: exit $rc, expected $expected"
    echo "$out" | sed 's/^/  | /'
  elif [[ $expected == 1 && $file == src/@(store|chat)/* && ! $out =~ (^|$'\n')"$file:"[0-9]+: ]]; then
    echo "FAIL: $file: '$text' ${flags:+($flags)}: the refusal does not name $file and its line"
    echo "$out" | sed 's/^/  | /'
  fi
}

# The cases run four at a time, each answer in a file of its own.
count=0
while IFS='|' read -r file text expected also flags; do
  count=$((count + 1))
  while (($(jobs -rp | wc -l) >= 4)); do wait -n || true; done
  run_case "$count" "$file" "$text" "$expected" "$also" "$flags" >"$work/answer$count" 2>&1 &
done <<<"$cases"
wait
failures=$(cat "$work"/answer* | grep -c '^FAIL' || true)
cat "$work"/answer*

# A source changed after the build is not taken for what the build read.
count=$((count + 1))
tree="$work/stale"
cp -r "$base" "$tree"
build "$tree" "" ""
touch -d '+1 minute' "$tree/src/store/vcs.cpp"
if out="$("$check" "$tree" build 2>&1)" || [[ $out != *"src/store/vcs.cpp:1:"* ]]; then
  echo "FAIL: a source changed since the build passes the check"
  echo "$out" | sed 's/^/  | /'
  failures=$((failures + 1))
fi

# A build tool that leaves the compiler's dependency files where it wrote them
# (no Ninja log) is read from those files.
count=$((count + 1))
tree="$work/make"
cp -r "$base" "$tree"
echo '#include "chat/turn.hpp"' >>"$tree/src/store/vcs.hpp"
mkdir -p "$tree/build/obj"
for file in "$tree"/src/**/*.cpp; do
  name=${file#"$tree"/src/}
  (cd "$tree/build" && g++ -std=c++23 -I../src -MD -MF "obj/${name//\//@}.d" -E "../src/$name" -o "obj/${name//\//@}.o")
done
if out="$("$check" "$tree" build 2>&1)" || [[ $out != *"src/store/vcs.hpp:1:"* ]]; then
  echo "FAIL: a header's include read from a dependency file passes the check"
  echo "$out" | sed 's/^/  | /'
  failures=$((failures + 1))
fi

# The checkout itself passes as its build compiled it.
count=$((count + 1))
if ! out="$("$check" "$here" "$own_build" 2>&1)"; then
  echo "FAIL: the checkout itself does not pass the layer check"
  echo "$out" | sed 's/^/  | /'
  failures=$((failures + 1))
fi

echo "$((count - failures)) passed, $failures failed"
((failures == 0))
