#!/usr/bin/env bash
# Configures and builds everything (executables in <build folder>/bin/).
#   scripts/build.sh                          into build/
#   scripts/build.sh --sanitize address       into build-address/ (AddressSanitizer with UBSan)
#   scripts/build.sh --sanitize thread        into build-thread/ (ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
# Programs and files no group may change: an installer with root's rights runs only such programs.
umask 022
./scripts/setup.sh

build_dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  case "${2:-}" in
    address) sanitize="address,undefined" ;;
    thread) sanitize="thread" ;;
    *) echo "build.sh: --sanitize takes address or thread" >&2; exit 2 ;;
  esac
  build_dir="build-$2"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
         "-DCMAKE_CXX_FLAGS=-fsanitize=$sanitize -fno-omit-frame-pointer -fno-sanitize-recover=all"
         "-DCMAKE_C_FLAGS=-fsanitize=$sanitize -fno-omit-frame-pointer -fno-sanitize-recover=all"
         "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$sanitize")
fi
cmake -S . -B "$build_dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
