#!/usr/bin/env bash
# Makes the pictures in docs/ (shown by the README and the documents beside them): the plug-in window (the built 32-source plug-in
# opened by the tool as a host opens it, on a virtual X server, with the default layout and
# eight sources, three of them moving, listening for remote control on port 4001), the sound field of a source outside the array and
# of a focused source, the field of the 384-loudspeaker array made from two nodes' renders, and
# the accuracy plots. The accuracy tables are printed.
#
# The window shows the path of the layout it loaded: the pictures load it from a neutral show
# folder (/srv/show/layouts, created here), so that they show what a user's own machine would
# rather than the path of the checkout that made them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release sorvane Sorvane_i32_VST sorvane_motion_figure

plugin=build/plugins/libSorvane_i32_o192_1.so
show=/srv/show/layouts
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO mkdir -p "$show"
$SUDO cp layouts/default-192.xml "$show/"
layout="$show/default-192.xml"

xvfb-run -a -s "-screen 0 1400x800x24" build/sorvane screenshot "$plugin" --layout "$layout" \
  --source 1:-3,6,-6 \
  --source 2:1.5,-1 \
  --source 3:0,0 --move 3:0,0,1,2 \
  --source 4:-7,-2 --move 4:0,0,-1,1.5 \
  --source 5:4,2.5 \
  --source 6:-2,-8 --move 6:1,0,0,0 \
  --source 7:8,-6,-12 \
  --source 8:-9,9 \
  --remote RemotePort=4001 \
  --seconds 4 --out docs/editor.png

build/sorvane field --layout "$layout" --plugin "$plugin" --source -2,6 --freq 500 --out docs/field-outside.png
build/sorvane field --layout "$layout" --plugin "$plugin" --source 0,2 --time 44 --out docs/field-focused.png

# Two nodes of a cluster, renderer IDs 1 and 2, each rendering its block of the 384-loudspeaker
# array from the same scene (an impulse beyond the bottom right corner, where the nodes' blocks
# meet); the field is simulated from both renders at once.
cluster=$(mktemp -d)
for id in 1 2; do
  build/sorvane render "$plugin" --layout layouts/rectangle-384.xml --renderer-id "$id" \
    --source 1:11.25,-9,0 --signal 1:impulse --seconds 0.5 --out "$cluster/node$id.wav" >/dev/null
done
build/sorvane field --layout layouts/rectangle-384.xml --signals "$cluster/node1.wav" --signals "$cluster/node2.wav" \
  --source 11.25,-9 --time 100 --out docs/field-cluster.png
rm -r "$cluster"

build/sorvane accuracy "$plugin" --layout "$layout" --source -2,6 --plot docs/accuracy-outside.png
build/sorvane accuracy "$plugin" --layout "$layout" --source 0,2 --plot docs/accuracy-focused.png

# What a listener at the centre hears of a tone circling outside the array, before and with
# steady motion (the listening test's measure, drawn).
build/tests/sorvane_motion_figure docs/moving-source-pitch.png
