#!/usr/bin/env bash
# The main job for a newcomer: install what the project needs, build both plug-ins, and
# show what a host sees of each, loaded through the VST2 ABI.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release

for plugin in build/plugins/libSorvane_i32_o192_1.so build/plugins/libSorvane_i8_o192_1.so; do
  echo
  build/sorvane info "$plugin"
done
