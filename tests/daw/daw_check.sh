#!/usr/bin/env bash
# One built plug-in in a real DAW: Debian's Ardour 7, headless, on its dummy audio backend.
#
#  1. Ardour's VST2 scanner indexes the binary; its cache must show the effect name, vendor,
#     unique ID and bus sizes a host sees.
#  2. A session is built with Ardour's Lua interpreter: a noise region (from Ardour's own
#     noise generator) on the first input of a track with one input per source and 192
#     outputs, strict I/O off, the plug-in on it.
#  3. The scene's state chunk (the default layout, source 1 at x = 0 m, y = 6 m, every other
#     source muted), written by the sorvane tool, replaces the plug-in's chunk in the saved
#     session file. Ardour hands it to the plug-in through effSetChunk when it loads the
#     session, and the plug-in loads the layout the chunk names.
#  4. The track is bounced through the plug-in, and the later part of every loudspeaker
#     signal is compared with what the sorvane tool's own offline host renders from the same
#     noise: the source stands 2.4 m behind the top side of the array, so the top side sounds
#     at the reference's level and the other three sides, which face away, stay exactly silent.
#  5. The chunk Ardour saved with the session must equal the one handed in, and a fresh
#     instance given it must report it unchanged.
#
# Exits 0 when every check holds, 1 with the reason when one fails, and 77 (the test's skip
# code) when Ardour is not installed.
set -euo pipefail

usage="usage: daw_check.sh --plugin SO --tool SORVANE --layout XML --name EFFECT --vendor NAME
                    --id UNIQUE_ID --inputs N --outputs N --work DIR"

plugin="" tool="" layout="" name="" vendor="" id="" inputs="" outputs="" work=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  case "$1" in
    --plugin) plugin="$2" ;;
    --tool) tool="$2" ;;
    --layout) layout="$2" ;;
    --name) name="$2" ;;
    --vendor) vendor="$2" ;;
    --id) id="$2" ;;
    --inputs) inputs="$2" ;;
    --outputs) outputs="$2" ;;
    --work) work="$2" ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift 2
done
for v in plugin tool layout name vendor id inputs outputs work; do
  [ -n "${!v}" ] || { echo "daw_check: --$v is missing" >&2; echo "$usage" >&2; exit 2; }
done

here="$(cd "$(dirname "$0")" && pwd)"
scanner=/usr/lib/ardour7/ardour-vst-scanner
lua=ardour7-lua

if ! command -v "$lua" > /dev/null || [ ! -x "$scanner" ]; then
  echo "SKIP: Ardour 7 is not installed ($lua or $scanner missing; scripts/setup.sh installs the package 'ardour')"
  exit 77
fi
command -v sox > /dev/null || { echo "daw_check: sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
for f in "$plugin" "$tool" "$layout"; do
  [ -f "$f" ] || { echo "daw_check: $f does not exist" >&2; exit 1; }
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
die() { echo "FAIL: $*"; echo "daw_check: the session, logs and sound files are kept in $work"; exit 1; }

# Everything Ardour writes (its configuration, the scanner's cache, the sessions) stays in the
# work folder, which is emptied first; the plug-in's window is never opened, so no display is
# used. A folder this script did not make is never emptied.
if [ -e "$work" ] && [ ! -e "$work/.daw_check" ]; then
  echo "daw_check: $work exists and was not made by this script; give a new folder" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/home"
touch "$work/.daw_check"
work="$(cd "$work" && pwd)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" LXVST_PATH="$(cd "$(dirname "$plugin")" && pwd)"
unset DISPLAY
plugin="$LXVST_PATH/$(basename "$plugin")"

# Every Ardour process gets a time limit: the interpreter is known to hang while it exits.
limited() { timeout -k 5 "$1" "${@:2}"; }
fact() { sed -n "s/^$2=//p" "$1" | head -1; }
# Runs one of the Lua scripts: WHAT SCRIPT FACTS ARGS... Its work is done when its facts file
# ends with complete=yes; a crash or hang while the interpreter exits after that is reported
# and otherwise ignored.
run_lua() {
  local what="$1" script="$2" facts="$3" status=0
  shift 3
  limited 60 "$lua" "$here/$script" "$@" "$facts" > "$work/$what.log" 2>&1 || status=$?
  [ "$(tail -n 1 "$facts" 2> /dev/null)" = complete=yes ] ||
    die "$what in Ardour failed (ardour7-lua status $status):
$(tail -n 5 "$work/$what.log" | sed 's/^/        /')"
  [ "$status" -eq 0 ] || echo "      (ardour7-lua exited with status $status after its work was done)"
}

# --- 1. What Ardour's scanner sees ---------------------------------------------------------
limited 60 env LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -q "$plugin" > "$work/scan.log" 2>&1 ||
  die "Ardour's VST2 scanner failed on $plugin: $(cat "$work/scan.log")"
caches=("$HOME"/.cache/ardour7/vst/*.v2i)
[ ${#caches[@]} -eq 1 ] && [ -f "${caches[0]}" ] || die "the scanner wrote no single cache file: ${caches[*]}"
info="$(grep -o '<VST2Info [^>]*>' "${caches[0]}" || true)"
[ -n "$info" ] || die "the scanner's cache holds no plug-in: $(cat "${caches[0]}")"
attr() {
  sed -n "s/.* $1=\"\([^\"]*\)\".*/\1/p" <<< "$info" |
    sed -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
}
expect() { # what, seen, wanted
  if [ "$2" = "$3" ]; then pass "$1: $2"; else fail "$1 is '$2', expected '$3'"; fi
}
expect "scanned effect name" "$(attr name)" "$name"
expect "scanned vendor" "$(attr creator)" "$vendor"
expect "scanned unique ID" "$(attr id)" "$((id))"
expect "scanned inputs" "$(attr n_inputs)" "$inputs"
expect "scanned outputs" "$(attr n_outputs)" "$outputs"
expect "scanned MIDI inputs" "$(attr n_midi_inputs)" "0"
[ "$failures" -eq 0 ] || die "the scan does not show the plug-in as built"

# --- 2. The session ------------------------------------------------------------------------
session="$work/session"
seconds_noise=10 # the noise region; longer than the bounce and the reference render's input
run_lua building build_session.lua "$work/build.facts" "$session" wfs "$name" "$inputs" "$outputs" "$seconds_noise"
expect "track's strict I/O" "$(fact "$work/build.facts" strict_io)" "false"
expect "track inputs" "$(fact "$work/build.facts" track_inputs)" "$inputs"
expect "track outputs" "$(fact "$work/build.facts" track_outputs)" "$outputs"
expect "plug-in inputs on the track" "$(fact "$work/build.facts" plugin_inputs)" "$inputs"
expect "plug-in outputs on the track" "$(fact "$work/build.facts" plugin_outputs)" "$outputs"
signal="$(fact "$work/build.facts" signal)"
[ -f "$signal" ] || die "the noise region's file '$signal' does not exist"

# --- 3. The scene's chunk into the session file --------------------------------------------
"$tool" state scene "$plugin" --layout "$layout" --source 1:0,6 --out "$work/scene.chunk" > "$work/scene.log" 2>&1 ||
  die "the sorvane tool could not write the scene chunk: $(cat "$work/scene.log")"
xml="$session/wfs.ardour"
[ "$(grep -c '<chunk program="0">' "$xml")" -eq 1 ] || die "the saved session does not hold exactly one plug-in chunk"
# Ardour keeps the chunk base64-encoded as the text of the plug-in's <chunk> element; base64
# has no '|', so it can stand as the sed delimiter.
scene64="$(base64 -w0 "$work/scene.chunk")"
sed -i -E "s|(<chunk program=\"0\">)[^<]*(</chunk>)|\1$scene64\2|" "$xml"
grep -q -F "<chunk program=\"0\">$scene64</chunk>" "$xml" || die "the scene's chunk could not be written into $xml"

# --- 4. Rendering in Ardour ----------------------------------------------------------------
bounce_seconds=4  # the bounce
skip_seconds=2    # measured from here on
run_lua rendering render_session.lua "$work/render.facts" "$session" wfs "$name" "$outputs" "$bounce_seconds"
expect "plug-in inputs after loading" "$(fact "$work/render.facts" plugin_inputs)" "$inputs"
expect "plug-in outputs after loading" "$(fact "$work/render.facts" plugin_outputs)" "$outputs"
expect "bounced channels" "$(fact "$work/render.facts" bounced_channels)" "$outputs"
echo "      (the plug-in sounded $(fact "$work/render.facts" sounding_after) s after the session was loaded;" \
     "the ${bounce_seconds} s bounce took $(fact "$work/render.facts" bounce_seconds) s)"
mapfile -t outs < <(sed -n 's/^out=//p' "$work/render.facts")
[ ${#outs[@]} -eq "$outputs" ] || die "Ardour reported ${#outs[@]} bounced files for $outputs outputs"

# The reference: the sorvane tool renders the same noise through the same binary as a host
# that needs no DAW. It throws the plug-in's pre-roll away and then plays the noise from its
# start, as the bounce does, so the same stretch of both is measured.
"$tool" render "$plugin" --layout "$layout" --source 1:0,6 --input "1:$signal" --seconds "$bounce_seconds" \
  --out "$work/reference.wav" > "$work/reference.log" 2>&1 ||
  die "the sorvane tool could not render the reference: $(tail -5 "$work/reference.log")"

# Per-output RMS in dBFS ("-inf" for digital silence), one line per output, from sox's stats
# of all outputs side by side.
rms_levels() { awk '/^RMS lev dB/ { for (i = 5; i <= NF; i++) print $i }'; }
sox -V1 -M "${outs[@]}" -n trim "$skip_seconds" stats 2>&1 | rms_levels > "$work/daw.rms"
sox -V1 "$work/reference.wav" -n trim "$skip_seconds" stats 2>&1 | rms_levels > "$work/reference.rms"
[ "$(wc -l < "$work/daw.rms")" -eq "$outputs" ] || die "sox measured $(wc -l < "$work/daw.rms") of $outputs bounced outputs"
[ "$(wc -l < "$work/reference.rms")" -eq "$outputs" ] || die "sox measured $(wc -l < "$work/reference.rms") of $outputs reference outputs"

# Sides of the default layout's rectangle, as output ranges (0-based, inclusive).
sides=("top 0 55" "right 56 95" "bottom 96 151" "left 152 191")
# The RMS of outputs FIRST..LAST together, in dBFS, from their per-output levels.
side_rms() {
  awk -v a="$2" -v b="$3" 'NR - 1 >= a && NR - 1 <= b { n++; if ($1 != "-inf") s += 10 ^ ($1 / 10) }
    END { if (s > 0) printf "%.2f\n", 10 * log(s / n) / log(10); else print "-inf" }' "$1"
}
# Per side: the same level as the reference within side_tolerance dB. Same binary, same input
# samples, same stretch measured: what differs is the host's block size (a bounce runs in
# blocks of 8192 samples, the tool in 512) and the time at which the plug-in's motion timer
# last ran, and together they have moved the levels by no more than 0.02 dB.
side_tolerance=0.2
# The source stands behind the top side; the right, bottom and left sides face away from it,
# and the renderer drives no loudspeaker that faces away: they must be digitally silent.
for s in "${sides[@]}"; do
  read -r side first last <<< "$s"
  daw="$(side_rms "$work/daw.rms" "$first" "$last")"
  ref="$(side_rms "$work/reference.rms" "$first" "$last")"
  if [ "$side" = top ]; then
    if [ "$daw" = "-inf" ] || [ "$ref" = "-inf" ]; then
      fail "top side RMS in Ardour $daw dBFS, in the reference $ref dBFS: the side behind which the source stands is silent"
    elif awk -v d="$daw" -v r="$ref" -v t="$side_tolerance" 'BEGIN { exit !((d - r) <= t && (r - d) <= t) }'; then
      pass "top side (outputs $first-$last) RMS $daw dBFS in Ardour, $ref dBFS in the reference (within $side_tolerance dB)"
    else
      fail "top side (outputs $first-$last) RMS $daw dBFS in Ardour but $ref dBFS in the reference (more than $side_tolerance dB apart)"
      echo "      (Ardour runs a bounce in blocks of 8192 samples, the reference in 512-sample blocks:" \
           "'sorvane render --block 8192' renders as the bounce does)"
    fi
  else
    loud="$(awk -v a="$first" -v b="$last" 'NR - 1 >= a && NR - 1 <= b && $1 != "-inf" { printf "%d ", NR - 1 }' "$work/daw.rms")"
    if [ -z "$loud" ]; then
      pass "$side side (outputs $first-$last) silent in Ardour (reference: $ref)"
    else
      fail "$side side should be silent (the source is behind the top side), but outputs $loud sound"
    fi
  fi
done
# Per loudspeaker: silent exactly where the reference is, and within output_tolerance dB of it
# where it sounds; this places the source, where the side levels only weigh it. The margin is
# wider than the side's because a single loudspeaker's level is not averaged over 56.
output_tolerance=0.5
mismatch="$(paste "$work/daw.rms" "$work/reference.rms" | awk -v t="$output_tolerance" '
  { m = NR - 1
    if (($1 == "-inf") != ($2 == "-inf")) printf "output %d: %s dBFS in Ardour, %s in the reference\n", m, $1, $2
    else if ($1 != "-inf" && ($1 - $2 > t || $2 - $1 > t)) printf "output %d: %.2f dBFS in Ardour, %.2f in the reference\n", m, $1, $2 }')"
if [ -z "$mismatch" ]; then
  pass "every output within $output_tolerance dB of the reference, silent where it is silent"
else
  fail "outputs differ from the reference by more than $output_tolerance dB:"
  head -8 <<< "$mismatch" | sed 's/^/        /'
  [ "$(wc -l <<< "$mismatch")" -le 8 ] || echo "        ... $(wc -l <<< "$mismatch") outputs in all"
fi

# --- 5. The state as Ardour stored it ------------------------------------------------------
sed -n -E 's|.*<chunk program="0">([^<]*)</chunk>.*|\1|p' "$xml" | base64 -d > "$work/ardour.chunk" ||
  die "the session Ardour saved holds no readable plug-in chunk"
if cmp -s "$work/ardour.chunk" "$work/scene.chunk"; then
  pass "the chunk Ardour saved after rendering equals the scene's ($(stat -c %s "$work/scene.chunk") bytes)"
else
  fail "the chunk Ardour saved differs from the scene's; its state: $(head -c 300 "$work/ardour.chunk" | tr -d '\0')"
fi
"$tool" state set "$plugin" "$work/ardour.chunk" --readback "$work/fresh.chunk" > "$work/readback.log" 2>&1 ||
  die "a fresh instance could not take Ardour's chunk: $(cat "$work/readback.log")"
if cmp -s "$work/fresh.chunk" "$work/ardour.chunk"; then
  pass "a fresh instance given Ardour's chunk reports it unchanged"
else
  fail "a fresh instance given Ardour's chunk reports a different one"
fi

if [ "$failures" -gt 0 ]; then
  echo "daw_check: $failures check(s) failed; the session, logs and sound files are kept in $work"
  exit 1
fi
rm -rf "$work"
echo "daw_check: $name passed in Ardour"
