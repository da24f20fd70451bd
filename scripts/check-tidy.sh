#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy on the project's own sources of every room
# (engine/, core/, osc/, editor/, plugin/, node/ and tools/, with the headers each includes; the
# framework and the tests are not checked), two files at a time, with the release build's
# compile commands (build/compile_commands.json, written by every configuration). Prints what
# it finds and exits non-zero when it finds anything.
#
#   scripts/check-tidy.sh [FOLDER...]    the folders to check; every room by default
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=clang-tidy-14
command -v "$tidy" >/dev/null || tidy=clang-tidy

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f build/compile_commands.json ]; then
  # Configuring is enough: the compile commands are written before anything is built.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The editor and the tool include the artwork's header, which the build generates (quick, and
# nothing to do once built).
cmake --build build --target sorvane_binary_data >/dev/null

folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(engine core osc editor plugin node tools)

patterns=()
for folder in "${folders[@]}"; do patterns+=("$folder/*.cpp"); done
mapfile -t files < <(git ls-files "${patterns[@]}")

# Each file on its own, two at a time; the output of a file that has findings, whole.
if ! printf '%s\n' "${files[@]}" | xargs -P2 -n1 "$tidy" -p build --quiet 2> >(grep -v "warnings generated\|Suppressed .* warnings\|Use -header-filter\|in non-user code" >&2); then
  echo "check-tidy: clang-tidy found the problems above (checks: .clang-tidy)" >&2
  exit 1
fi
echo "check-tidy: ${#files[@]} files of ${folders[*]} pass .clang-tidy"
