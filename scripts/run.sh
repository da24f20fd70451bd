#!/usr/bin/env bash
# The main job for a newcomer: install what the project needs, build both plug-ins, show what
# a host sees of each, loaded through the VST2 ABI, and render a short scene offline through
# the 32-source plug-in on the default 192-loudspeaker layout. It builds what it runs (the two
# plug-ins and the tool); the test command (scripts/test.sh) builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release Sorvane_i32_VST Sorvane_i8_VST sorvane

for plugin in build/plugins/libSorvane_i32_o192_1.so build/plugins/libSorvane_i8_o192_1.so; do
  echo
  build/sorvane info "$plugin"
done

# Three sources for four seconds: noise behind the top side of the array, a 440 Hz tone
# focused inside it, and noise circling the centre at 2 m, one radian per second. A bounce
# runs as fast as the machine allows, moving source included; with --paced the same scene
# plays in real time, as live (about six seconds with the pre-roll), to the same samples.
echo
build/sorvane render build/plugins/libSorvane_i32_o192_1.so --layout layouts/default-192.xml \
  --source 1:-3,6,-6 \
  --source 2:1.5,-1 --signal 2:sine:440 \
  --source 3:0,0 --move 3:0,0,1,2 \
  --seconds 4 --out build/demo.wav
