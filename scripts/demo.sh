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

# The app store's client, already on the machine: the program stand-in, recording how it is started.
store_folder="$root/drives/C/Program Files/Quillon/Tessaro/Application/1.2.3.4"
mkdir -p "$store_folder"
cp build/bin/tessaro-program-standin "$store_folder/Tessaro.exe"
machine reg set HKLM 'SOFTWARE\Quillon\Tessaro\TessaroEmulator' Version sz 1.2.3.4

echo
echo "== the stand-in services on loopback (tessaro-devserver): the install source of TessaroInstaller"
echo "   and its component list, one 4 MiB engine package"
mkdir -p "$root/packages"
head -c 4194304 /dev/urandom >"$root/packages/Application.7z"
cat >"$root/devserver.json" <<'JSON'
{"install_sources": {"TessaroInstaller": {"channel_id": 3001}},
 "client_update": {"default": {"version": "3.1.0.0", "components": [
   {"type": 1, "name": "Application", "version": "3.1.0.0", "file": "Application.7z"}]}}}
JSON
./build/bin/tessaro-devserver --root "$root" --config "$root/devserver.json" --packages "$root/packages" \
  --production-port 0 --test-port 0 --control-port 0 --analytics-port 0 >"$root/devserver.out" &
devserver=$!
trap 'kill "$devserver" 2>/dev/null; wait "$devserver" 2>/dev/null' EXIT
for _ in $(seq 300); do grep -q '^ready' "$root/devserver.out" && break; sleep 0.1; done
cat "$root/devserver.out"

echo
echo "== TessaroInstaller --mode 2 --install-action 1 (silent, download only)"
set +e
TESSARO_SYSROOT="$root" ./build/bin/TessaroInstaller --mode 2 --install-action 1
code=$?
set -e
echo "exit code: $code"

echo
echo "== its log file"
cat "$root/drives/C/Users/tessaro/AppData/Local/Temp/Quillon/Tessaro/velmora_install.log"

echo
echo "== the package it downloaded, beside the one the stand-in serves"
find "$root/drives/C" -name Application.7z -exec md5sum {} + | sed "s|$root/||"
md5sum "$root/packages/Application.7z" | sed "s|$root/||"

echo
echo "== the app store it handed the user over to (the stand-in's record of its start)"
machine program log

echo
echo "== the machine sequence id (svid) it stored"
machine reg dump HKLM 'SOFTWARE\Quillon\Tessaro\Env'
machine reg dump HKCU 'SOFTWARE\Quillon\Tessaro\Env'

echo
echo "== the channel and install source it recorded"
machine reg get HKLM 'SOFTWARE\Quillon\Tessaro' ChannelId
machine reg get HKLM 'SOFTWARE\Quillon\Tessaro' InstallSource

echo
echo "== the events it reported"
cat "$root/events.jsonl"

echo
echo "== the events the stand-in's analytics endpoint received: how many of each, then the first one whole"
events="$root/analytics_events.jsonl"
if [ -s "$events" ]; then
  sed -E 's/.*"event_code":"([^"]*)".*/\1/' "$events" | sort | uniq -c
  head -n 1 "$events"
else
  echo "(none yet: what the installer could not deliver before it stopped waits in its event queue)"
fi

echo
echo "== firewall rules after exit (the installer's own rule is gone)"
machine firewall list
echo "(end of list)"

echo
echo "demo: start-up, the install configuration, the folders and disk, the single-instance mark, svid,"
echo "the environment report, IPC, the service queries, the download of the component list's packages with"
echo "their digests checked, the hand-over to the app store, the analytics events and shutdown run for real. The install stage"
echo "(unpacking and setting up), the shortcuts and the windows stand as seams that log one line each (see the log above)."
exit "$code"
