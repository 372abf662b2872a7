#!/usr/bin/env bash
# The main job: the installer run silently in a fresh simulated Windows machine, and what it left.
set -euo pipefail
cd "$(dirname "$0")/.."
# A machine root and programs no group may change: an installer with root's rights runs only such programs.
umask 022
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

version=3.1.0.0
install_dir='C:\Program Files\Quillon\Tessaro'
echo
echo "== the engine package's tree: the fixture, with the program stand-in as its Setup.exe and as the"
echo "   app store (Tessaro.exe) that the setup copies into the version folder"
mkdir -p "$root/trees"
cp -r tools/fixtures/engine "$root/trees/engine"
strip -o "$root/trees/engine/Setup.exe" build/bin/tessaro-program-standin
cp "$root/trees/engine/Setup.exe" "$root/trees/engine/Tessaro.exe"
(cd "$root/trees/engine" && find . -type f | sort)
# What Setup.exe does, as a real setup would: registers the engine's version and puts the app store
# into the version folder.
cat >"$root/programs.json" <<JSON
{"Setup.exe": {"exit_code": 0,
   "registry": [{"hive": "HKLM", "key": "SOFTWARE\\\\Quillon\\\\Tessaro\\\\TessaroEmulator", "name": "Version",
                 "value": "$version"}],
   "copies": [{"from": "Tessaro.exe", "to": "${install_dir//\\/\\\\}\\\\Application\\\\$version\\\\Tessaro.exe"}]}}
JSON

echo
echo "== the stand-in services on loopback (tessaro-devserver): the install source of TessaroInstaller,"
echo "   its component list and the engine package, packed from the tree as a 7z archive"
cat >"$root/devserver.json" <<JSON
{"install_sources": {"TessaroInstaller": {"channel_id": 3001}},
 "package_trees": {"Application.7z": "trees/engine"},
 "client_update": {"default": {"version": "$version", "components": [
   {"type": 1, "name": "Application", "version": "$version", "file": "Application.7z"}]}}}
JSON
./build/bin/tessaro-devserver --root "$root" --config "$root/devserver.json" --packages "$root/packages" \
  --production-port 0 --test-port 0 --control-port 0 --packages-port 0 --packages-tls-port 0 --proxy-port 0 \
  --analytics-port 0 --diagnosis-port 0 --diagnosis-test-port 0 >"$root/devserver.out" &
devserver=$!
# The installer SDK's peer inside a host program (client 20001), recording the published states.
./build/bin/tessaro-ipc-peer --root "$root" --type 20001 --record "$root/sdk-states.jsonl" >"$root/sdk.out" &
sdk=$!
trap 'kill "$devserver" "$sdk" 2>/dev/null; wait "$devserver" "$sdk" 2>/dev/null' EXIT
for _ in $(seq 1200); do grep -q '^ready' "$root/devserver.out" && break; sleep 0.1; done
for _ in $(seq 1200); do grep -q '^ready' "$root/sdk.out" && break; sleep 0.1; done
cat "$root/devserver.out"
ls -l "$root/packages" | sed "s|$root/||"

echo
echo "== TessaroInstaller --mode 2 (silent; install action 0: download, then install)"
set +e
TESSARO_SYSROOT="$root" ./build/bin/TessaroInstaller --mode 2
code=$?
set -e

echo
echo "== its log file"
cat "$root/drives/C/Users/tessaro/AppData/Local/Temp/Quillon/Tessaro/velmora_install.log"

echo
echo "== the files it installed: the extracted package, and what the setup put in the install folder"
(cd "$root/drives/C" && find . -path ./Users -prune -o -type f -print | grep -v -e '^./vorla.dll$' -e '^./Windows/' | sort)
main_version=$(find "$root/drives/C" -name MAIN_VERSION | head -1)
[ -n "$main_version" ] && echo "MAIN_VERSION: $(cat "$main_version")"

echo
echo "== the registry values it recorded"
machine reg dump HKLM 'SOFTWARE\Quillon\Tessaro'
machine reg dump HKCU 'SOFTWARE\Quillon\Tessaro'
machine reg dump HKLM 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessaro'
machine reg dump HKCR 'Tessaro'

echo
echo "== the states it published to the installer SDK (message 80001 to client 20001)"
grep -o '"status":"[^"]*"' "$root/sdk-states.jsonl" | cut -d'"' -f4 | uniq -c | awk '{print $2 (($1>1)?" x"$1:"")}' | paste -sd' '

echo
echo "== the links it made"
machine link list

echo
echo "== the programs it started: the component's setup, then the app store it handed the user over to"
machine program log

echo
echo "== the events it reported"
cut -c1-200 "$root/events.jsonl"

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
echo "exit code: $code"

./scripts/demo_window.sh || echo "(the windowed run failed: see above)"
exit "$code"
