#!/usr/bin/env bash
# The windowed install: TessaroInstaller without --mode 2, in a fresh machine root against the same
# stand-in services as the silent demo, on an Xvfb display of its own. It is driven through its
# test-control channel as a user would drive it: the start card, the custom-install card, the
# agreement ticked, the install button, the installing card and its progress line until the install
# completes and the window hands over to the store and closes; a screenshot of each card goes to
# demo-root-window/screenshots/. Skipped where Xvfb is missing. Run by ./scripts/demo.sh after the
# silent install (the build is there).
set -euo pipefail
cd "$(dirname "$0")/.."
# A machine root and programs no group may change: an installer with root's rights runs only such programs.
umask 022
if ! command -v Xvfb >/dev/null; then
  echo "(no Xvfb: the windowed run is left out)"
  exit 0
fi

root="$PWD/demo-root-window"
rm -rf "$root"
shots="$root/screenshots"
machine() { ./build/bin/tessaro-machine --root "$root" "$@"; }
uictl() { ./build/bin/tessaro-uictl "$root/ui.sock" "$@"; }

echo
echo "== the windowed install, in a fresh machine root $root"
machine init
sed -i '0,/{/s//{\n  "elevated": true,/' "$root/machine.json"
printf '{"event_log": "events.jsonl"}\n' >"$root/settings.json"
cp build/bin/vorla.dll "$root/drives/C/vorla.dll"
# A second drive to install to, and a FAT32 stick the folder choice refuses.
machine drive add D - --fs NTFS --solid-state no >/dev/null
machine drive add F - --fs FAT32 --type removable >/dev/null

version=3.1.0.0
install_dir='D:\Games\Tessaro'
mkdir -p "$root/trees"
cp -r tools/fixtures/engine "$root/trees/engine"
strip -o "$root/trees/engine/Setup.exe" build/bin/tessaro-program-standin
cp "$root/trees/engine/Setup.exe" "$root/trees/engine/Tessaro.exe"
cat >"$root/programs.json" <<JSON
{"Setup.exe": {"exit_code": 0,
   "registry": [{"hive": "HKLM", "key": "SOFTWARE\\\\Quillon\\\\Tessaro\\\\TessaroEmulator", "name": "Version",
                 "value": "$version"}],
   "copies": [{"from": "Tessaro.exe", "to": "${install_dir//\\/\\\\}\\\\Application\\\\$version\\\\Tessaro.exe"}]}}
JSON
cat >"$root/devserver.json" <<JSON
{"install_sources": {"TessaroInstaller": {"channel_id": 3001}},
 "package_trees": {"Application.7z": "trees/engine"},
 "client_update": {"default": {"version": "$version", "components": [
   {"type": 1, "name": "Application", "version": "$version", "file": "Application.7z"}]}}}
JSON
./build/bin/tessaro-devserver --root "$root" --config "$root/devserver.json" --packages "$root/packages" \
  --production-port 0 --test-port 0 --control-port 0 --packages-port 0 --packages-tls-port 0 --proxy-port 0 \
  --analytics-port 0 >"$root/devserver.out" &
devserver=$!
display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$root/xvfb.out" 2>&1 &
xvfb=$!
trap 'kill "$devserver" "$xvfb" 2>/dev/null; wait "$devserver" "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 1200); do grep -q '^ready' "$root/devserver.out" && break; sleep 0.1; done
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
mkdir -p "$shots"
# The folder picker's answers where the user would pick: first the FAT32 stick, then D:\Games.
machine folder-picker set 'F:\' 'D:\Games' >/dev/null

DISPLAY="$display" TESSARO_SYSROOT="$root" TESSARO_UI_TEST_SOCKET="$root/ui.sock" ./build/bin/TessaroInstaller &
installer=$!
for _ in $(seq 200); do [ -S "$root/ui.sock" ] && break; sleep 0.1; done
uictl wait velmora_install 20000 >/dev/null
shot() { uictl screenshot velmora_install "$shots/$1.png" >/dev/null && echo "screenshot: $shots/$1.png"; }
echo "-- the start card: the install button waits for the agreement"
uictl control velmora_install install_btn
shot start_card
echo "-- the custom-install card: the folder picker gives F:\\ (FAT32: refused with a tip), then D:\\Games"
uictl click velmora_install expand_btn >/dev/null
uictl click velmora_install browse_btn >/dev/null || true
uictl control velmora_install install_path_edit
uictl wait velmora_install_messagebox 20000 >/dev/null
uictl control velmora_install_messagebox content_label
uictl screenshot velmora_install_messagebox "$shots/fat32_tip.png" >/dev/null && echo "screenshot: $shots/fat32_tip.png"
uictl click velmora_install_messagebox confirm_btn >/dev/null
uictl click velmora_install browse_btn >/dev/null || true
uictl control velmora_install install_path_edit
shot custom_install_card
uictl click velmora_install expand_btn >/dev/null
echo "-- the agreement ticked: the install button is enabled"
uictl click velmora_install authorize_option >/dev/null
uictl control velmora_install install_btn
shot agreement_ticked
echo "-- the install button: the installing card with its carousel"
uictl click velmora_install install_btn >/dev/null
uictl control velmora_install installing_precent_label || true
shot installing_card || true
echo "-- the install follows on the progress line: the download, then the component installing"
# The window closes as soon as the install completes: the last line is caught while it shows.
for _ in $(seq 600); do
  line=$(uictl control velmora_install installing_precent_label 2>/dev/null) || break
  case "$line" in *正在安装*) echo "$line"; shot installing_progress || true; break ;; esac
  sleep 0.05
done
set +e
wait "$installer"
code=$?
set -e
echo
echo "== the files it installed under $install_dir"
(cd "$root/drives/D" && find . -type f | sort)
echo
echo "== the programs it started"
machine program log
echo
echo "windowed exit code: $code"
exit "$code"
