#!/usr/bin/env bash
# The main job: the installer run silently in a fresh simulated Windows machine, and what it left.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh

root="$PWD/demo-root"
rm -rf "$root"
machine() { ./build/bin/tessaro-machine --root "$root" "$@"; }

echo "== a fresh simulated Windows machine in $root"
machine init
# The installer runs elevated, and every event it reports goes to the machine's event log.
sed -i '0,/{/s//{\n  "elevated": true,/' "$root/machine.json"
printf '{"event_log": "events.jsonl"}\n' >"$root/settings.json"
# The device-identity library lies beside the installer's Windows executable (C:\TessaroInstaller).
cp build/bin/vorla.dll "$root/drives/C/vorla.dll"

echo
echo "== the stand-in services on loopback (tessaro-devserver): the install source of TessaroInstaller"
printf '{"install_sources": {"TessaroInstaller": {"channel_id": 3001}}}\n' >"$root/devserver.json"
./build/bin/tessaro-devserver --root "$root" --config "$root/devserver.json" \
  --production-port 0 --test-port 0 --control-port 0 --analytics-port 0 >"$root/devserver.out" &
devserver=$!
trap 'kill "$devserver" 2>/dev/null; wait "$devserver" 2>/dev/null' EXIT
for _ in $(seq 300); do grep -q '^ready' "$root/devserver.out" && break; sleep 0.1; done
cat "$root/devserver.out"

echo
echo "== TessaroInstaller --mode 2 (silent)"
set +e
TESSARO_SYSROOT="$root" ./build/bin/TessaroInstaller --mode 2
code=$?
set -e
echo "exit code: $code"

echo
echo "== its log file"
cat "$root/drives/C/Users/tessaro/AppData/Local/Temp/Quillon/Tessaro/velmora_install.log"

echo
echo "== the machine sequence id (svid) it stored"
machine reg dump HKLM 'SOFTWARE\Quillon\Tessaro\Env'
machine reg dump HKCU 'SOFTWARE\Quillon\Tessaro\Env'

echo
echo "== the channel and install source it recorded (the app store is absent)"
machine reg get HKLM 'SOFTWARE\Quillon\Tessaro' ChannelId
machine reg get HKLM 'SOFTWARE\Quillon\Tessaro' InstallSource

echo
echo "== the events it reported"
cat "$root/events.jsonl"

echo
echo "== firewall rules after exit (the installer's own rule is gone)"
machine firewall list
echo "(end of list)"

echo
echo "demo: start-up, the install configuration, the folders and disk, the single-instance mark, svid,"
echo "the environment report, IPC, the install-source and app-detail queries and shutdown run for real."
echo "The downloader (build/bin/tessaro-shuttle get) and the analytics client's store are built but not yet"
echo "driven by an install: the install engine, the windows and the analytics transport stand as seams that"
echo "log one line each (see the log above)."
exit "$code"
