#!/usr/bin/env bash
# Checks that the lines a change touches follow .clang-format: every C++ line added or changed since
# the change left main (committed or not). Lines the change leaves alone are not checked, so the
# tree comes to the style file by file as it is worked on, never in one sweeping commit.
#   scripts/check_format.sh              check against main; prints the reformatting it would make
#   scripts/check_format.sh --fix        reformat those lines in place
#   scripts/check_format.sh BASE [--fix] against another base (a branch or commit)
set -euo pipefail
cd "$(dirname "$0")/.."

base=main
fix=()
for arg in "$@"; do
  case "$arg" in
    --fix) fix=(-i) ;;
    -*) echo "check_format.sh: unknown option $arg" >&2; exit 2 ;;
    *) base=$arg ;;
  esac
done
command -v clang-format-diff >/dev/null || { echo "check_format.sh: clang-format is missing (scripts/setup.sh)" >&2; exit 2; }

fork=$(git merge-base "$base" HEAD)
# Against the working tree, so that what is about to be committed is checked too.
changes=$(git diff -U0 --no-color --diff-filter=AM "$fork" -- '*.h' '*.cc')
[ -n "$changes" ] || exit 0
reformatted=$(printf '%s\n' "$changes" | clang-format-diff -p1 "${fix[@]}")
if [ ${#fix[@]} -eq 0 ] && [ -n "$reformatted" ]; then
  printf '%s\n' "$reformatted"
  echo "check_format.sh: the lines above do not follow .clang-format (scripts/check_format.sh --fix)" >&2
  exit 1
fi
