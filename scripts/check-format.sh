#!/usr/bin/env bash
# Checks that every C++ file of the project is formatted as .clang-format says, and that no
# include reaches into another folder by a relative path (rooms are included as "room/file.h",
# which the build's include roots allow only for the rooms below), then runs clang-tidy on the
# project's own sources (scripts/check-tidy.sh) and checks that every relative link in the
# Markdown documents resolves (scripts/check-links.py). Prints what is off and exits non-zero.
# `scripts/check-format.sh --fix` formats the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format

mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^cmake/vst2sdk/')

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

status=0
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above differ from .clang-format; scripts/check-format.sh --fix formats them" >&2
  status=1
fi

if grep -n '#include "\.\./' "${files[@]}"; then
  echo "check-format: the includes above reach another folder by a relative path; include \"room/file.h\"" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "check-format: ${#files[@]} files formatted as .clang-format says"

# The documents' relative links and pictures (a moved section leaves none dangling).
scripts/check-links.py || status=1

scripts/check-tidy.sh || status=1
exit "$status"
