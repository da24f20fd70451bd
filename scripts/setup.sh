#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with. Safe to run again:
# packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain, and the formatter and the linter the test command checks the code with
  build-essential cmake ninja-build pkg-config ccache git clang-format clang-tidy
  # the documents' link check (scripts/check-links.py) and the layout generator
  python3
  # the plug-in framework and the VST2 ABI headers
  juce-modules-source fst-dev
  # the remote control's OSC transport and codec
  liblo-dev
  # tests and benchmarks; oscdump, a real OSC receiver for the wire-format tests
  libgtest-dev libgmock-dev libbenchmark-dev liblo-tools
  # a virtual X server for the editor's tests and the window's picture; Xlib, with which the
  # tool reads the window back
  xvfb xauth libx11-dev
  # the plug-ins inside a real DAW (Ardour 7: its VST2 scanner and headless Lua sessions),
  # and sox, which measures the loudspeaker signals Ardour bounces
  ardour sox
  # the fuzz targets (scripts/fuzz.sh): clang, and its sanitizer and libFuzzer run-times
  clang-14 libclang-rt-14-dev
  # the peer renderer scripts/peer-bench.sh measures against, headless on JACK's dummy backend
  soundscaperenderer-nox jackd2
  # the render node (sorvane node) as a JACK client, and the network audio bridge its guide
  # shows and its tests run between two servers
  libjack-jackd2-dev zita-njbridge
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
