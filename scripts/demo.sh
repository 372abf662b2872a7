#!/usr/bin/env bash
# The main job. Until the whole install exists it builds the system and runs it as far as it goes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh

root="$PWD/demo-root"
rm -rf "$root"
machine() { ./build/bin/tessaro-machine --root "$root" "$@"; }

echo "== a fresh simulated Windows machine in $root"
machine init
machine reg set HKLM 'SOFTWARE\Quillon\Tessaro' ChannelId qword 2000
machine reg set HKCU 'SOFTWARE\Quillon\Tessaro' ClientType qword 1
machine reg dump HKLM 'SOFTWARE\Quillon'
machine reg dump HKCU 'SOFTWARE\Quillon'

echo
echo "demo: the installer executable is not built yet; what stands is the platform layer, the"
echo "foundation library and the admin tool shown above. The whole install comes with later work."
