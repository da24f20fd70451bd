#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [release|sanitize|thread] [TARGET...]
#   release   build/           the shipped plug-ins, the tool, tests and benchmarks
#   sanitize  build-sanitize/  everything, framework included, under AddressSanitizer and
#                              UndefinedBehaviorSanitizer
#   thread    build-thread/    the unit tests under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"
case "$kind" in
  release)  dir=build;          extra=(-DSORVANE_WARNINGS_AS_ERRORS=OFF) ;;
  sanitize) dir=build-sanitize; extra=(-DSORVANE_SANITIZE=address,undefined -DSORVANE_WARNINGS_AS_ERRORS=OFF) ;;
  thread)   dir=build-thread;   extra=(-DSORVANE_SANITIZE=thread -DSORVANE_BUILD_PLUGINS=OFF -DSORVANE_WARNINGS_AS_ERRORS=OFF) ;;
  *) echo "usage: scripts/build.sh [release|sanitize|thread] [TARGET...]" >&2; exit 2 ;;
esac
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done

# SORVANE_WERROR=1 (the test command, and so CI) makes the project's warnings errors.
[ "${SORVANE_WERROR:-0}" = 1 ] && extra+=(-DSORVANE_WARNINGS_AS_ERRORS=ON)

# Paths below the checkout are hashed relative to it, and the build folder is left out of the
# hash (it only names debug information), so clones share the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
