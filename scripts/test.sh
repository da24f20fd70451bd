#!/usr/bin/env bash
# Every test: installs what the project needs, checks the formatting, builds with warnings as
# errors, runs the whole suite on the release build (unit tests of both variants, the rooms'
# one-way includes, and the built plug-ins through the VST2 ABI), then again with everything
# built under AddressSanitizer and UndefinedBehaviorSanitizer; the tests of the OSC sender's
# and the loaders' threads, the remote control's, the host stress tests and the render node's
# shared periods under ThreadSanitizer; last, every fuzz target for a short fixed run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/check-format.sh

# The shipped build treats the project's warnings as errors; the sanitizer builds, whose
# instrumentation makes the compiler warn about code it rewrites, do not.
SORVANE_WERROR=1 scripts/build.sh release
(cd build && ctest --output-on-failure)

scripts/build.sh sanitize
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-sanitize && ctest --output-on-failure)

scripts/build.sh thread sorvane_unit_tests_i32 sorvane_stress_tests_i32 sorvane_stress_tests_i8 sorvane_remote_tests sorvane_node_tests
(cd build-thread && ctest --output-on-failure -R "osc_threads|stress_|node_threads")

# Every parser a user can feed, fuzzed for a fixed number of executions (a minute or two),
# starting from the seeds and from every input that once broke it.
scripts/fuzz.sh
