#!/usr/bin/env bash
# The whole silent install of a large LZMA2 package over TLS against the stand-in services, against
# the same work done by common tools: aria2c (8 connections) fetches the package from the same
# listener, md5sum checks it, bsdtar extracts it and the same Setup.exe runs. Runs alternate; each
# install gets a fresh machine root and stand-in, whose start is not timed.
#
#   tools/bench_install/bench_install.sh [CONTENT_MIB] [RUNS]     (defaults 133 and 5)
#
# CONTENT_MIB is the package's content before packing (133 MiB of this mix packs to about 80 MB;
# about 215 make a 133 MB package). Packing is single-threaded LZMA2 and takes minutes.
# Run from the worktree after ./scripts/build.sh. aria2c and bsdtar are installed here through
# apt-get when missing. Prints each run (ours split into its steps, from the times of the installer's
# log), the medians, their ratio and the load. Exit status: 0 when
# the ratio is within 1.15, 2 when it is not, 1 when a step fails.
#
# BENCH_INSTALL_PACKAGE=FILE keeps the package: made into FILE when FILE is missing, taken from FILE
# (whatever CONTENT_MIB says) when it is there, so that repeated runs skip the packing.
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-133}
runs=${2:-5}
bin="$PWD/build/bin"
goal=1.15

need=()
command -v aria2c >/dev/null || need+=(aria2)
command -v bsdtar >/dev/null || need+=(libarchive-tools)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/bench-install-XXXXXX)
devserver_pid=
cleanup() {
  [ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

version=3.1.0.0
install_dir='C:\Program Files\Quillon\Tessaro'

package="$work/Application.7z"
kept=${BENCH_INSTALL_PACKAGE:-}
if [ -n "$kept" ] && [ -f "$kept" ]; then
  cp "$kept" "$package"
  echo "== the package kept in $kept: $(stat -c %s "$package") bytes"
else
  echo "== the package: ${size_mib} MiB of content of the kinds installs carry (libraries and programs of this machine,"
  echo "   text, compressed media), LZMA2"
  tree="$work/tree"
  mkdir -p "$tree/bin" "$tree/resources" "$tree/media"
  cp -r tools/fixtures/engine/. "$tree/"
  strip -o "$tree/Setup.exe" "$bin/tessaro-program-standin"
  cp "$tree/Setup.exe" "$tree/Tessaro.exe"
  budget=$((size_mib * 1024 * 1024))
  binaries=$((budget * 45 / 100))
  texts=$((budget * 15 / 100))
  copied=0
  for lib in /usr/lib/x86_64-linux-gnu/*.so* /usr/bin/*; do
    [ "$copied" -ge "$binaries" ] && break
    [ -f "$lib" ] && [ ! -L "$lib" ] || continue
    size=$(stat -c %s "$lib")
    [ "$size" -gt 16777216 ] && continue
    cp "$lib" "$tree/bin/$(basename "$lib").dll"
    copied=$((copied + size))
  done
  # Text: the machine's documentation and headers, in files of about 2 MiB, as long as there are any.
  find /usr/share/doc /usr/include -type f -size -512k -print0 2>/dev/null | xargs -0 cat 2>/dev/null |
    head -c "$texts" | split -b 2M --additional-suffix=.xml - "$tree/resources/text" || true
  media=$((budget - $(du -sb "$tree" | cut -f1)))
  n=0
  while [ "$media" -gt 0 ]; do
    chunk=$((media < 8388608 ? media : 8388608))
    head -c "$chunk" /dev/urandom >"$tree/media/asset$n.png"
    media=$((media - chunk))
    n=$((n + 1))
  done
  (cd "$tree" && bsdtar --format 7zip --options 7zip:compression=lzma2 -cf "$package" .)
  echo "tree $(du -sb "$tree" | cut -f1) bytes, package $(stat -c %s "$package") bytes, $(find "$tree" -type f | wc -l) files"
  [ -z "$kept" ] || cp "$package" "$kept"
fi

# A fresh machine with the stand-in serving the package; sets $root, $devserver_pid, $port.
start_machine() {
  root="$work/root$1"
  rm -rf "$root"
  "$bin/tessaro-machine" --root "$root" init >/dev/null
  sed -i '0,/{/s//{\n  "elevated": true,/' "$root/machine.json"
  printf '{}\n' >"$root/settings.json"
  cp "$bin/vorla.dll" "$root/drives/C/vorla.dll"
  mkdir -p "$root/packages"
  ln "$package" "$root/packages/Application.7z"
  cat >"$root/programs.json" <<JSON
{"Setup.exe": {"exit_code": 0,
   "registry": [{"hive": "HKLM", "key": "SOFTWARE\\\\Quillon\\\\Tessaro\\\\TessaroEmulator", "name": "Version",
                 "value": "$version"}],
   "copies": [{"from": "Tessaro.exe", "to": "${install_dir//\\/\\\\}\\\\Application\\\\$version\\\\Tessaro.exe"}]}}
JSON
  cat >"$root/devserver.json" <<JSON
{"install_sources": {"TessaroInstaller": {"channel_id": 3001}},
 "client_update": {"default": {"version": "$version", "components": [
   {"type": 1, "name": "Application", "version": "$version", "file": "Application.7z"}]}}}
JSON
  "$bin/tessaro-devserver" --root "$root" --config "$root/devserver.json" --packages "$root/packages" \
    --production-port 0 --test-port 0 --control-port 0 --packages-port 0 --packages-tls-port 0 --proxy-port 0 \
    --analytics-port 0 --diagnosis-port 0 --diagnosis-test-port 0 >"$root/devserver.out" 2>&1 &
  devserver_pid=$!
  for _ in $(seq 600); do grep -q '^ready' "$root/devserver.out" && break; sleep 0.1; done
  port=$(sed -n 's/^ready.* production=\([0-9]*\).*/\1/p' "$root/devserver.out")
  [ -n "$port" ] || { cat "$root/devserver.out"; return 1; }
}

stop_machine() {
  kill "$devserver_pid" 2>/dev/null || true
  wait "$devserver_pid" 2>/dev/null || true
  devserver_pid=
  rm -rf "$root"
}

now() { date +%s.%N; }

# Our run's steps in milliseconds, from the times of the log lines that end them: start-up (from the
# log's start to the task's start), the component query, the download, the digest, the state records
# before the extraction, the extraction, the setup program, the version records (the pause between
# them included) and the end (completion, quit and shutdown to the log's end).
steps() {
  awk '
    function at(line) { match(line, /[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]+\]/); split(substr(line, RSTART, RLENGTH - 1), p, ":");
                        return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
    /log start/ && !s { s = at($0) }
    /\]\[NotifyStart\]/ && !n { n = at($0) }
    /vezk_client_update/ && /retry update api/ && !q { q = at($0) }
    /\[DownloadWithRetry\]/ && !d { d = at($0) }
    /download success Application/ && !g { g = at($0) }
    /start install Application/ && !x { x = at($0) }
    /extract file success/ && !e { e = at($0) }
    /execute setup success/ && !u { u = at($0) }
    /set post registery success/ && !v { v = at($0) }
    /log end/ { l = at($0) }
    END { if (s && n && q && d && g && x && e && u && v && l)
            printf "start-up %d, query %d, download %d, digest %d, records %d, extraction %d, setup %d, versions %d, end %d ms\n",
                   n - s, q - n, d - q, g - d, x - g, e - x, u - e, v - u, l - v }' "$@"
}

ours() {
  start_machine "ours$1"
  local began ended code=0
  began=$(now)
  TESSARO_SYSROOT="$root" "$bin/TessaroInstaller" --mode 2 >/dev/null 2>&1 || code=$?
  ended=$(now)
  local installed
  installed=$("$bin/tessaro-machine" --root "$root" reg get HKLM 'SOFTWARE\Quillon\Tessaro\TessaroEmulator' Version 2>/dev/null || true)
  find "$root" -name velmora_install.log -exec cat {} + 2>/dev/null | steps >"$work/steps.txt" || true
  stop_machine
  if [ "$code" -ne 0 ] || [[ "$installed" != *"$version"* ]]; then
    echo "our install failed (exit $code, version '$installed')" >&2
    return 1
  fi
  echo "$ended - $began" | bc
}

tools() {
  start_machine "tools$1"
  local began ended target="$root/drives/C/Program Files/Quillon/Tessaro/Application"
  local md5
  md5=$(md5sum "$package" | cut -d' ' -f1)
  began=$(now)
  aria2c -q -x 8 -s 8 -k 10M --ca-certificate="$root/certificates/tessaro-devserver.pem" \
    -d "$root/download" -o Application.7z "https://127.0.0.1:$port/files/Application.7z"
  [ "$(md5sum "$root/download/Application.7z" | cut -d' ' -f1)" = "$md5" ]
  mkdir -p "$target"
  bsdtar -xf "$root/download/Application.7z" -C "$target"
  (cd "$target" && TESSARO_SYSROOT="$root" ./Setup.exe >/dev/null 2>&1)
  ended=$(now)
  stop_machine
  echo "$ended - $began" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo
echo "== $runs runs each, alternating (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
: >"$work/ours.txt"
: >"$work/tools.txt"
for r in $(seq "$runs"); do
  o=$(ours "$r")
  t=$(tools "$r")
  printf 'run %d: ours %.2f s, aria2c + md5sum + bsdtar + setup %.2f s (load %s)\n' "$r" "$o" "$t" "$(cut -d' ' -f1 /proc/loadavg)"
  [ -s "$work/steps.txt" ] && echo "       ours: $(cat "$work/steps.txt")"
  rm -f "$work/steps.txt"
  echo "$o" >>"$work/ours.txt"
  echo "$t" >>"$work/tools.txt"
done
mo=$(median <"$work/ours.txt")
mt=$(median <"$work/tools.txt")
ratio=$(echo "scale=3; $mo / $mt" | bc)
printf '\nmedian: ours %.2f s, tools %.2f s, ratio %.2fx (goal <= %s), load after: %s\n' "$mo" "$mt" "$ratio" "$goal" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
[ "$(echo "$ratio <= $goal" | bc)" = 1 ] && exit 0 || exit 2
