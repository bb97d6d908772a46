#!/usr/bin/env bash
# How long a clean `make test` takes on two cores, as CI runs it: a fresh build
# folder, no compiler cache, every process pinned to CPUs 0 and 1. Prints the
# wall time and the CPU time (user + sys) of each phase; the CPU time depends
# far less on other load on the machine than the wall time does.
#
#   scripts/ci-time.sh               the whole of `make test`
#   scripts/ci-time.sh --core-only   only the core's compile (cmake --build)
#   scripts/ci-time.sh --keep-cache  let ccache serve what it has
#
# The build folder (build-ci, or $CI_TIME_BUILD) is removed first and kept
# afterwards for a look at the logs in it.
set -euo pipefail
cd "$(dirname "$0")/.."

core_only=0
for arg in "$@"; do
  case $arg in
    --core-only) core_only=1 ;;
    --keep-cache) keep_cache=1 ;;
    *) echo "usage: $0 [--core-only] [--keep-cache]" >&2; exit 2 ;;
  esac
done
[[ ${keep_cache:-0} == 1 ]] || export CCACHE_DISABLE=1

build=${CI_TIME_BUILD:-build-ci}
rm -rf "$build"
mkdir -p "$build"
make_args=(--no-print-directory "BUILD=$build" JOBS=2)

total_wall=0
total_cpu=0
minutes() { awk -v s="$1" 'BEGIN { printf "%dm%04.1fs", s / 60, s - int(s / 60) * 60 }'; }

# One phase under `time`, pinned to two CPUs; its output goes to a log.
phase() {
  local name=$1
  shift
  local log="$build/ci-time-$name.log" times
  TIMEFORMAT='%R %U %S'
  if ! times=$({ time taskset -c 0,1 "$@" >"$log" 2>&1; } 2>&1); then
    echo "$name failed; see $log" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  local real user sys cpu
  read -r real user sys <<<"$times"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
  total_wall=$(awk -v a="$total_wall" -v b="$real" 'BEGIN { print a + b }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
  printf '%-8s wall %10s   cpu %10s (%.0f s)\n' "$name" "$(minutes "$real")" "$(minutes "$cpu")" "$cpu"
}

echo "clean run in $build on CPUs 0,1 ($(nproc) online), ccache $([[ -n ${CCACHE_DISABLE:-} ]] && echo off || echo on)"
if ((core_only)); then
  # The interface is embedded into the program; built outside the timing.
  [[ -d ui/dist ]] || make --no-print-directory ui
  phase core make "${make_args[@]}" core
else
  phase build make "${make_args[@]}" build
  phase core-tests make "${make_args[@]}" test-core
  phase ui-tests make "${make_args[@]}" test-ui
  phase e2e make "${make_args[@]}" test-e2e
fi
printf '%-8s wall %10s   cpu %10s (%.0f s)\n' total "$(minutes "$total_wall")" "$(minutes "$total_cpu")" "$total_cpu"
