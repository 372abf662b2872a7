#!/usr/bin/env bash
# Set-up, build, then every test through CTest. Further arguments go to ctest.
#   scripts/test.sh [ctest arguments]
#   scripts/test.sh --sanitize address|thread [ctest arguments]   (a build folder of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
# Programs and files no group may change: an installer with root's rights runs only such programs.
umask 022
build_dir=build
reports=
if [ "${1:-}" = "--sanitize" ]; then
  ./scripts/build.sh --sanitize "${2:-}"
  build_dir="build-$2"
  shift 2
  # Every process's report goes to a file of its own (report.<program>.<pid>): a child whose standard
  # error goes nowhere (a desktop tool, a program the installer starts) would lose it otherwise. The
  # folder is open to all, as /tmp is, for the programs that tests run as another account.
  reports=$(mktemp -d "$PWD/$build_dir/sanitizer-reports.XXXXXX")
  chmod 1777 "$reports"
  log="log_path=$reports/report:log_exe_name=1"
  # A sanitizer report ends the test that caused it. The suppressions file names only what a tool
  # cannot model (objects shared between processes).
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:$log"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:$log"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:$log"
  [ -f tests/tsan.supp ] && TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tests/tsan.supp"
else
  ./scripts/build.sh
fi
cd "$build_dir"
status=0
ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
[ -n "$reports" ] || exit "$status"

# The reports are in files, not in the failed tests' output: each is shown here, and any fails the run
# whatever ctest said.
shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -eq 0 ]; then
  rmdir "$reports"
  exit "$status"
fi
for file in "${found[@]}"; do
  echo "=== sanitizer report ${file##*/} ==="
  cat "$file"
done
echo "test.sh: ${#found[@]} sanitizer report(s), kept in $reports" >&2
[ "$status" -ne 0 ] || status=1
exit "$status"
