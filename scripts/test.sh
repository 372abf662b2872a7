#!/usr/bin/env bash
# Set-up, build, then every test through CTest. Further arguments go to ctest.
#   scripts/test.sh [ctest arguments]
#   scripts/test.sh --sanitize address|thread [ctest arguments]   (a build folder of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
# Programs and files no group may change: an installer with root's rights runs only such programs.
umask 022
build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  ./scripts/build.sh --sanitize "${2:-}"
  build_dir="build-$2"
  shift 2
  # A sanitizer report ends the test that caused it. The suppressions file names only what a tool
  # cannot model (objects shared between processes).
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  [ -f tests/tsan.supp ] && TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tests/tsan.supp"
else
  ./scripts/build.sh
fi
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"
