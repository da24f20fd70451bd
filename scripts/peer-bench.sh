#!/usr/bin/env bash
# The plug-in against a peer renderer, in one run: Debian's SoundScape Renderer (its WFS
# renderer, soundscaperenderer-nox), headless on JACK's dummy backend, and the grid scene of
# this project's benchmark (bench/ProcessBench.cpp, rows grid/paced/...): 32 sources on a grid
# 8 across and 4 deep (x from -3.5 to 3.5 m, y from 1.5 to -1.5 m, most inside the array, so
# focused), standing or each circling its grid point at 2 rad/s on a 2 m radius, on the
# 192 loudspeakers of layouts/default-192.xml, 48 kHz, 512-sample blocks, paced in real time,
# one core each (the renderer pinned to core 1, the JACK server to core 0).
#
#   scripts/peer-bench.sh [--seconds S] [--rounds N] [--threads T] LABEL=BENCH...
#
# BENCH is a sorvane_bench_i32 of some build (for example before=/tmp/old/build/bench/
# sorvane_bench_i32 after=build/bench/sorvane_bench_i32); each round measures the peer and then
# every BENCH, standing and moving. The peer's figure is the CPU time of its whole process (all
# its threads, the IP server that receives the positions included) over S seconds of playing,
# divided by S; the plug-in's is the benchmark's real-time factor (CPU time of its blocks over
# their duration, asleep a block's duration between blocks). Prints each round and the medians,
# with the ratios. Needs jackd2 and soundscaperenderer-nox (scripts/setup.sh installs them); it
# plays each scene for real, so it takes about (S + 8) s × 2 × rounds plus 10 s per BENCH row.
#
# A BENCH that is the project's tool (a path ending in /sorvane, for example
# node=build/sorvane) is measured as the peer is: `sorvane node` plays the same scene on the same
# JACK server (its state made by `sorvane state scene` with the built plug-in beside the tool,
# the moving sources circling in the node's own motion), and its figure is the CPU time of its
# whole process over S seconds, divided by S. With --threads T (default 1), the peer runs with T
# audio threads of its own and the node with --threads T; with T above 1 neither is pinned to a
# core, so both may use every core the JACK server leaves them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
rounds=3
threads=1
benches=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    *=*) benches+=("$1"); shift ;;
    *) echo "usage: scripts/peer-bench.sh [--seconds S] [--rounds N] [--threads T] LABEL=BENCH..." >&2; exit 2 ;;
  esac
done

command -v jackd >/dev/null && command -v ssr-wfs >/dev/null ||
  { echo "peer-bench: jackd and ssr-wfs are missing (scripts/setup.sh installs them)" >&2; exit 1; }

work="$(mktemp -d)"
jack_pid=""
ssr_pid=""
mover_pid=""
node_pid=""
stop() {
  # Only the processes this script started, by their ids.
  for p in "$mover_pid" "$ssr_pid" "$node_pid" "$jack_pid"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  mover_pid="" ssr_pid="" node_pid="" jack_pid=""
  return 0
}
# The renderers' cores: one each beside the JACK server's with one thread; every core with more.
pin=(taskset -c 1)
jack_pin=(taskset -c 0)
if [ "$threads" -gt 1 ]; then
  pin=()
  jack_pin=()
fi
trap 'stop; rm -rf "$work"' EXIT

# The peer's loudspeaker setup (the layout's 192 positions, each facing into the array), its
# scenes (live inputs 1-32 on the grid), and its WFS pre-filter at 48 kHz (it ships one at
# 44.1 kHz only; the same filter resampled).
python3 - "$work" layouts/default-192.xml <<'EOF'
import re, sys
work, layout = sys.argv[1], sys.argv[2]
xml = open(layout).read()
spk = [(float(a), float(b)) for a, b in re.findall(r'xpos="([-\d.]+)" ypos="([-\d.]+)"', xml)]
xs = [p[0] for p in spk]; ys = [p[1] for p in spk]
def facing(x, y):
    if abs(y - max(ys)) < 1e-6: return -90
    if abs(y - min(ys)) < 1e-6: return 90
    if abs(x - max(xs)) < 1e-6: return 180
    return 0
rows = ['<?xml version="1.0" encoding="utf-8"?>', '<asdf version="0.1">', '<header><name>default-192</name></header>',
        '<reproduction_setup>']
rows += ['<loudspeaker><position x="%g" y="%g"/><orientation azimuth="%d"/></loudspeaker>' % (x, y, facing(x, y)) for x, y in spk]
rows += ['</reproduction_setup>', '</asdf>']
open(work + '/setup.asd', 'w').write('\n'.join(rows) + '\n')
rows = ['<?xml version="1.0" encoding="utf-8"?>', '<asdf version="0.1">', '<header><name>grid</name></header>', '<scene_setup>']
for k in range(32):
    rows.append('<source name="s%d" model="point"><port>%d</port><position x="%g" y="%g"/></source>'
                % (k + 1, k + 1, -3.5 + k % 8, 1.5 - k // 8))
rows += ['</scene_setup>', '</asdf>']
open(work + '/scene.asd', 'w').write('\n'.join(rows) + '\n')
EOF
sox /usr/share/ssr/default_wfs_prefilter.wav -r 48000 "$work/prefilter.wav"

# Positions for the moving scene, sent to the peer's IP server on 127.0.0.1 once per 2048
# samples (the plug-in's motion step), every source circling its grid point at 2 rad/s on 2 m.
cat >"$work/mover.py" <<'EOF'
import math, socket, sys, time
port, duration = int(sys.argv[1]), float(sys.argv[2])
step = 2048 / 48000.0
for attempt in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1.0)
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("mover: no IP server on port %d" % port)
start = time.monotonic()
k = 0
while k * step < duration:
    t = k * step
    body = "".join('<source id="%d"><position x="%.4f" y="%.4f"/></source>'
                   % (i + 1, -3.5 + i % 8 + 2 * math.cos(2 * t + 0.7 * i), 1.5 - i // 8 + 2 * math.sin(2 * t + 0.7 * i))
                   for i in range(32))
    s.sendall(("<request>" + body + "</request>").encode() + b"\0")
    k += 1
    time.sleep(max(0.0, start + k * step - time.monotonic()))
EOF

# The peer reads its standard input for commands; at the end of a file it would spin on it. It
# gets a pipe that stays open and silent instead.
mkfifo -m 600 "$work/stdin"
exec 7<>"$work/stdin"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One measurement of the peer: standing or moving. Prints its real-time factor.
peer() {
  local moving="$1" port=$((4711 + RANDOM % 1000))
  "${jack_pin[@]}" jackd --no-realtime -n "peerbench$$" -d dummy -r 48000 -p 512 -C 32 -P 192 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  sleep 2
  # In the scratch folder, where it writes its scene's autosave file.
  (cd "$work" && JACK_DEFAULT_SERVER="peerbench$$" exec "${pin[@]}" ssr-wfs -s setup.asd --threads="$threads" --prefilter=prefilter.wav \
    --ip-server="$port" scene.asd <&7 >"$work/ssr.log" 2>&1) &
  ssr_pid=$!
  if [ "$moving" = 1 ]; then
    python3 "$work/mover.py" "$port" $((seconds + 10)) &
    mover_pid=$!
  fi
  sleep 4 # loaded, connected and playing
  kill -0 "$ssr_pid" 2>/dev/null || { cat "$work/ssr.log" >&2; echo "peer-bench: the peer did not start" >&2; exit 1; }
  local hz before after
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$ssr_pid")
  sleep "$seconds"
  after=$(cpu_ticks "$ssr_pid")
  stop
  # Blocks the peer did not finish in time while it was measured, or before.
  grep -c "XRun" "$work/jackd.log" >"$work/xruns" || true
  python3 -c "print('%.4f' % (($after - $before) / $hz / $seconds))"
}

# One measurement of the render node (`sorvane node`, the tool at $1) on the peer's JACK server,
# as the peer is measured: standing or moving. Prints its real-time factor.
node() {
  local tool="$1" moving="$2" plugin state
  plugin="$(dirname "$tool")/plugins/libSorvane_i32_o192_1.so"
  state="$work/node-$moving.state"
  if [ ! -f "$state" ]; then
    local scene=()
    for k in $(seq 0 31); do
      scene+=(--source "$((k + 1)):$(python3 -c "print('%g,%g' % (-3.5 + $k % 8, 1.5 - $k // 8))")")
      [ "$moving" = 1 ] && scene+=(--move "$((k + 1)):0,0,2,2")
    done
    "$tool" state scene "$plugin" --layout layouts/default-192.xml "${scene[@]}" --out "$state" >/dev/null
  fi
  "${jack_pin[@]}" jackd --no-realtime -n "peerbench$$" -d dummy -r 48000 -p 512 -C 32 -P 192 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  sleep 2
  JACK_DEFAULT_SERVER="peerbench$$" "${pin[@]}" "$tool" node --state "$state" --read-only --sources 32 --threads "$threads" \
    --connect-inputs 'system:capture_.*' --connect-outputs 'system:playback_.*' >"$work/node.log" 2>&1 &
  node_pid=$!
  sleep 4 # loaded, connected and past the silence after its layout loads
  kill -0 "$node_pid" 2>/dev/null || { cat "$work/node.log" >&2; echo "peer-bench: the node did not start" >&2; exit 1; }
  local hz before after
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$node_pid")
  sleep "$seconds"
  after=$(cpu_ticks "$node_pid")
  stop
  grep -c "XRun" "$work/jackd.log" >"$work/xruns" || true
  python3 -c "print('%.4f' % (($after - $before) / $hz / $seconds))"
}

# One benchmark row of a build. Prints its real-time factor.
ours() {
  local bench="$1" row="$2"
  "${pin[@]}" "$bench" --benchmark_filter="^grid/paced/$row/32x192/512/" --benchmark_format=json 2>/dev/null |
    python3 -c "import json,sys; print('%.4f' % json.load(sys.stdin)['benchmarks'][0]['rtf'])"
}

results="$work/results"
: >"$results"
for round in $(seq 1 "$rounds"); do
  for scene in static moving; do
    moving=0
    [ "$scene" = moving ] && moving=1
    rtf=$(peer "$moving")
    echo "round $round  peer  $scene  $rtf  ($(cat "$work/xruns") late blocks reported by JACK)" | tee -a "$results" >&2
    for b in "${benches[@]}"; do
      if [ "$(basename "${b#*=}")" = sorvane ]; then
        rtf=$(node "${b#*=}" "$moving")
        echo "round $round  ${b%%=*}  $scene  $rtf  ($(cat "$work/xruns") late blocks reported by JACK)" | tee -a "$results" >&2
      else
        rtf=$(ours "${b#*=}" "$scene")
        echo "round $round  ${b%%=*}  $scene  $rtf" | tee -a "$results" >&2
      fi
    done
  done
done

python3 - "$results" "$threads" "${benches[@]%%=*}" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
threads = int(sys.argv[2])
labels = ["peer"] + sys.argv[3:]
med = {}
for label in labels:
    for scene in ("static", "moving"):
        v = [float(r[4]) for r in rows if r[2] == label and r[3] == scene]
        med[label, scene] = statistics.median(v) if v else float("nan")
print("real-time factor, median of %d rounds (CPU time / audio time; 32 sources x 192 loudspeakers, 48 kHz, 512-sample blocks, paced; %d thread%s each)"
      % (len([r for r in rows if r[2] == "peer" and r[3] == "static"]), threads, "" if threads == 1 else "s"))
print("| | " + " | ".join(labels) + " | " + " | ".join("peer / " + l for l in labels[1:]) +
      (" | " + " | ".join("%s / %s" % (labels[1], l) for l in labels[2:]) if len(labels) > 2 else "") + " |")
print("|---" * (1 + len(labels) + (len(labels) - 1) + max(0, len(labels) - 2)) + "|")
for scene, name in (("static", "standing sources"), ("moving", "all sources circling")):
    cells = ["%.4f" % med[l, scene] for l in labels]
    cells += ["%.1fx" % (med["peer", scene] / med[l, scene]) for l in labels[1:]]
    cells += ["%.2fx" % (med[labels[1], scene] / med[l, scene]) for l in labels[2:]]
    print("| " + name + " | " + " | ".join(cells) + " |")
EOF
