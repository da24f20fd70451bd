#!/usr/bin/env bash
# Fuzzes every parser a user can feed (fuzz/): installs what the project needs, builds the fuzz
# targets in build-fuzz/ (clang, everything instrumented for libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each target for a fixed number of executions.
#
#   scripts/fuzz.sh [EXECUTIONS]    executions per target; the default takes a minute or two
#                                   for all of them, and scripts/fuzz.sh 1000000 is the long run
#
# Inputs go up to 1 MiB; one that takes 2 s is a timeout, one that takes a second is a slow
# unit. Exits non-zero when any target crashed, broke a property, leaked, timed out, ran out
# of memory or met a slow input, after printing the path of the input that did it (see
# fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

executions="${1:-5000}"
targets=(fuzz_layout fuzz_state fuzz_preset fuzz_osc_entry fuzz_remote fuzz_node_state)

scripts/setup.sh

extra=()
# SORVANE_WERROR=1 (the test command, and so CI) makes the project's warnings errors.
[ "${SORVANE_WERROR:-0}" = 1 ] && extra+=(-DSORVANE_WARNINGS_AS_ERRORS=ON)

# Paths below the checkout are hashed relative to it, and the build folder is left out of the
# hash (it only names debug information), so clones share the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSORVANE_FUZZ=ON -DSORVANE_BUILD_PLUGINS=OFF -DSORVANE_BUILD_TESTS=OFF "${extra[@]}" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target sorvane_fuzz

failed=0
for target in "${targets[@]}"; do
  fuzz/run.sh build-fuzz "$target" "$executions" || failed=1
done
exit "$failed"
