#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [release|sanitize]
#   release   build/           the shipped plug-ins, the tool, tests and benchmarks
#   sanitize  build-sanitize/  everything, framework included, under AddressSanitizer and
#                              UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"
case "$kind" in
  release)  dir=build;          extra=() ;;
  sanitize) dir=build-sanitize; extra=(-DSORVANE_SANITIZE=address,undefined) ;;
  *) echo "usage: scripts/build.sh [release|sanitize]" >&2; exit 2 ;;
esac

# Paths below the checkout are hashed relative to it, so clones share the compiler cache.
export CCACHE_BASEDIR="$PWD"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
