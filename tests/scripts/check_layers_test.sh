#!/usr/bin/env bash
# The layer check against small trees: each case adds one line to one file of a
# tree holding a low folder (store) and a high one (chat), and names the answer;
# a case may add one more line to another file first (file:line).
# usage: check_layers_test.sh [CHECK_SCRIPT]
set -euo pipefail
shopt -s extglob
check="${1:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

base="$work/base"
mkdir -p "$base/src/store/chat" "$base/src/chat" "$base/tests/support"
touch "$base/src/store/vcs.hpp" "$base/src/store/vcs.cpp" "$base/src/chat/turn.hpp" \
  "$base/src/chat/turn.cpp" "$base/tests/support/helper.hpp"

# file | line added to it | expected exit code | another file:line added to it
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
src/store/vcs.cpp|#included <chat/turn.hpp>|0
src/store/vcs.hpp|#include "chat/turn.hpp"|1
src/store/chat/nested.cpp|#include "turn.hpp"|0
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
src/store/vcs.cpp|#if 0\n#include <chat/turn.hpp>\n#endif|0'

failures=0
count=0
while IFS='|' read -r file text expected also; do
  count=$((count + 1))
  tree="$work/case$count"
  cp -r "$base" "$tree"
  mkdir -p "$(dirname "$tree/$file")"
  # A header beside the nested file, so that "chat/nested.hpp" resolves inside store/.
  touch "$tree/src/store/chat/nested.hpp"
  if [[ -n $also ]]; then
    printf '%s\n' "${also#*:}" >>"$tree/${also%%:*}"
  fi
  printf '%b\n' "$text" >>"$tree/$file"
  set +e
  out="$("$check" "$tree" 2>&1)"
  rc=$?
  set -e
  if [[ $rc != "$expected" ]]; then
    echo "FAIL: $file: '$text': exit $rc, expected $expected"
    echo "$out" | sed 's/^/  | /'
    failures=$((failures + 1))
  elif [[ $expected == 1 && $file == src/@(store|chat)/* && $out != *"$file:1:"* ]]; then
    echo "FAIL: $file: '$text': the refusal does not name $file:1"
    echo "$out" | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
done <<<"$cases"

# The real tree passes as it stands.
if ! "$check" >/dev/null 2>&1; then
  echo "FAIL: the checkout itself does not pass the layer check"
  failures=$((failures + 1))
fi

echo "$((count + 1 - failures)) passed, $failures failed"
((failures == 0))
