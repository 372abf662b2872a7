#!/usr/bin/env bash
# The reliability matrix: the whole silent install and the downloader, killed, starved and lied to
# by the stand-in services, each case checked against an uninterrupted install. Prints one table.
# What each row checks and how to read it: docs/reliability.md.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/reliability.sh [--kills N] [--shuttle-kills N] [--jobs N] [--only LIST] [--seed N]
                              [--no-build] [--keep]
  --kills N          installer runs killed with SIGKILL, each followed by a plain rerun (default 50)
  --shuttle-kills N  downloads killed with SIGKILL, each followed by a resume (default 100)
  --jobs N           installer rounds run at once (default 2, at most 3)
  --only LIST        comma-separated sections: kill,shuttle,host,analytics,drive (default: all)
  --seed N           seed of the random moments (default: from the clock; printed)
  --no-build         use build/bin as it is
  --keep             keep the work folder (machine roots, logs) for inspection
EOF
}

kills=50
shuttle_kills=100
jobs=2
sections="kill,shuttle,host,analytics,drive"
seed=$(( $(date +%s) % 32768 ))
build=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --kills) kills=$2; shift 2 ;;
    --shuttle-kills) shuttle_kills=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --only) sections=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
[ "$jobs" -gt 3 ] && jobs=3
RANDOM=$seed
started_s=$(date +%s)

# The tools the checks read with, from Debian.
need=()
for tool in jq:jq sqlite3:sqlite3 curl:curl ss:iproute2; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [ "$build" = 1 ]; then
  ./scripts/build.sh >/dev/null || { echo "reliability: the build failed" >&2; exit 1; }
fi

bin="$PWD/build/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-reliability.XXXXXX")
rows="$work/rows.tsv"
: >"$rows"
version=3.1.0.0
install_dir='C:\Program Files\Quillon\Tessaro'
log_rel='drives/C/Users/tessaro/AppData/Local/Temp/Quillon/Tessaro/velmora_install.log'
# The install writes its package and its extracted tree here (the data folder).
data_rel='drives/C/Program Files/Quillon/TessaroData'
devservers=()
mounts=()

cleanup() {
  local pid mount
  # Rounds still running, and the installers and setups of this run's machine roots.
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  for pid in $(grep -lsz "^TESSARO_SYSROOT=$work/" /proc/[0-9]*/environ | cut -d/ -f3); do kill -9 "$pid" 2>/dev/null; done
  for pid in "${devservers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  for mount in "${mounts[@]}"; do umount "$mount" 2>/dev/null; done
  if [ "$keep" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

machine() { local root=$1; shift; "$bin/tessaro-machine" --root "$root" "$@"; }
now_ms() { date +%s%3N; }

# One table row: check, runs, passes, failures, first evidence.
row() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "${5:--}" >>"$rows"; }

# A loopback port no socket uses, below the range the system hands out to outgoing connections,
# and none handed out before.
taken_ports=" "
free_port() {
  local port
  while :; do
    port=$(( 10000 + RANDOM % 22000 ))
    case "$taken_ports" in *" $port "*) continue ;; esac
    [ -z "$(ss -Htan "sport = :$port")" ] || continue
    taken_ports+="$port "
    echo "$port"
    return
  done
}

# ---------------------------------------------------------------------------------------------
# The fixture: the engine's tree with a payload large enough that download and extraction take
# a measurable time, and a Setup.exe that installs the app store whole (so that a finished install
# counts as fully installed, and a rerun after it has nothing to do).

tree="$work/tree"
cp -r tools/fixtures/engine "$tree"
strip -o "$tree/Setup.exe" "$bin/tessaro-program-standin"
for program in Tessaro.exe TessaroEmulator.exe; do cp "$tree/Setup.exe" "$tree/$program"; done
printf 'store ui library\n' >"$tree/store_ui_dll.dll"
head -c $((24 << 20)) /dev/urandom >"$tree/resources/payload.bin"

programs_json() {
  local target="${install_dir//\\/\\\\}\\\\Application\\\\$version"
  cat <<JSON
{"Setup.exe": {"exit_code": 0, "delay_ms": 300,
   "registry": [{"hive": "HKLM", "key": "SOFTWARE\\\\Quillon\\\\Tessaro\\\\TessaroEmulator", "name": "Version",
                 "value": "$version"}],
   "copies": [{"from": "Tessaro.exe", "to": "$target\\\\Tessaro.exe"},
              {"from": "TessaroEmulator.exe", "to": "$target\\\\TessaroEmulator.exe"},
              {"from": "store_ui_dll.dll", "to": "$target\\\\store_ui_dll.dll"}]}}
JSON
}

# A machine root for the stand-ins of one section: the root every run of the section copies.
make_template() {
  local root=$1
  machine "$root" init >/dev/null
  sed -i '0,/{/s//{\n  "elevated": true,/' "$root/machine.json"
  printf '{"event_log": "events.jsonl"}\n' >"$root/settings.json"
  cp "$bin/vorla.dll" "$root/drives/C/vorla.dll"
  programs_json >"$root/programs.json"
}

# Starts the stand-in services for a section on ports of their own. The engine's package is packed
# by a first start; the second names its size and digest, which the stand-in would otherwise work
# out from the file at every component query. Sets template, package_dir, ctl, pkg, pkg_tls.
start_devserver() {
  local name=$1
  local root="$work/$name-template" packages="$work/$name-packages"
  mkdir -p "$root" "$packages"
  make_template "$root"
  printf '{"package_trees": {"Application.7z": "%s"}}\n' "$tree" >"$root/pack.json"
  pick_ports
  launch_devserver "$root" "$root/pack.json" "$packages" || return 1
  kill "${devservers[-1]}"
  wait "${devservers[-1]}" 2>/dev/null
  local size md5
  size=$(stat -c %s "$packages/Application.7z")
  md5=$(md5sum "$packages/Application.7z" | cut -d' ' -f1)
  pick_ports
  cat >"$root/devserver.json" <<JSON
{"install_sources": {"TessaroInstaller": {"channel_id": 3001}},
 "client_update": {"default": {"version": "$version", "components": [
   {"type": 1, "name": "Application", "version": "$version", "size": $size, "md5": "$md5",
    "url": "https://127.0.0.1:$pkg_tls/pkg/Application.7z"}]}}}
JSON
  launch_devserver "$root" "$root/devserver.json" "$packages" || return 1
  template="$root"
  package_dir="$packages"
}

# Ports of its own for each start: the package host's URL in the configuration names the second's.
pick_ports() {
  production=$(free_port); test=$(free_port); ctl=$(free_port); pkg=$(free_port); pkg_tls=$(free_port)
  proxy=$(free_port); analytics=$(free_port)
}

launch_devserver() {
  local root=$1 config=$2 packages=$3 _
  "$bin/tessaro-devserver" --root "$root" --config "$config" --packages "$packages" \
    --production-port "$production" --test-port "$test" --control-port "$ctl" --packages-port "$pkg" \
    --packages-tls-port "$pkg_tls" --proxy-port "$proxy" --analytics-port "$analytics" \
    >"$root/devserver.out" 2>&1 &
  devservers+=($!)
  for _ in $(seq 600); do
    grep -q '^ready' "$root/devserver.out" && return 0
    kill -0 "${devservers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "reliability: the stand-in services did not start: $(tail -n 2 "$root/devserver.out")" >&2
  return 1
}

control() { curl -s -X POST "http://127.0.0.1:$ctl$1" -d "$2" >/dev/null; }
package_bytes() { curl -s "http://127.0.0.1:$ctl/__packages" | jq '.bytes'; }

# A fresh machine root made from the section's template.
new_root() {
  local root="$work/roots/$1"
  mkdir -p "$work/roots"
  cp -a "$template" "$root"
  rm -rf "$root/objects" "$root/analytics_events.jsonl" "$root/devserver.out"
  echo "$root"
}

installer() { local root=$1; shift; TESSARO_SYSROOT="$root" "$bin/TessaroInstaller" --mode 2 "$@"; }

# Processes that run in the machine root (the installer, a setup program it left running).
root_processes() { grep -lsz "^TESSARO_SYSROOT=$1\$" /proc/[0-9]*/environ | cut -d/ -f3; }
wait_quiet() {
  local _
  for _ in $(seq 300); do [ -z "$(root_processes "$1")" ] && return 0; sleep 0.1; done
  return 1
}

# What an install left, as text to compare: the files under Program Files with their digests, the
# product's registry keys, links, the programs run (image and arguments; not how often or when) and
# firewall rules. Ignored: the IPC statistics values, which count the packets of every run.
manifest() {
  local root=$1 key
  echo "## files"
  (cd "$root/drives/C/Program Files" 2>/dev/null && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
  echo "## registry"
  for key in 'HKLM SOFTWARE\Quillon' 'HKCU SOFTWARE\Quillon' \
    'HKLM SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessaro' 'HKCR Tessaro' \
    'HKLM Software\Classes\.apk' 'HKCU Software\Classes\.apk' 'HKLM Software\Classes\Velmora.apk' \
    'HKCU Software\Classes\Velmora.apk' 'HKCU Software\Microsoft\Windows\CurrentVersion\Run'; do
    machine "$root" reg dump ${key%% *} "${key#* }" 2>&1 | grep -v -E '^"ipc_(send|recv)_analysis"'
  done
  echo "## links"
  machine "$root" link list
  echo "## programs"
  [ -f "$root/programs.jsonl" ] && jq -r '[.image] + .argv[1:] | join(" ")' "$root/programs.jsonl" | sort -u
  echo "## firewall"
  machine "$root" firewall list
}

# The first difference between two manifests, as one line.
first_difference() {
  diff "$1" "$2" | grep -m1 -E '^[<>]' | cut -c1-160
}

# What a finished run must not leave: objects of the root (the installing mark among them),
# downloader files, processes of the root.
leftovers() {
  local root=$1
  machine "$root" object list | sed 's/^/object: /'
  find "$root/drives" \( -name '*.shuttle' -o -name '*.segindex*' \) -printf 'file: %P\n'
  root_processes "$root" | sed 's/^/process: /'
}

# Every SQLite file of the root, checked as the next process would open it (with its journal).
sqlite_damage() {
  local root=$1 db copy verdict
  copy=$(mktemp -d "$work/sqlite.XXXXXX")
  while IFS= read -r -d '' db; do
    # Some stores named .db are profiles, not SQLite.
    [ "$(head -c 15 "$db")" = "SQLite format 3" ] || continue
    rm -f "$copy"/*
    cp "$db" "$copy/check.db"
    [ -f "$db-wal" ] && cp "$db-wal" "$copy/check.db-wal"
    [ -f "$db-journal" ] && cp "$db-journal" "$copy/check.db-journal"
    verdict=$(sqlite3 "$copy/check.db" 'PRAGMA integrity_check;' 2>&1 | head -n 3 | tr '\n' ' ')
    [ "$verdict" = "ok " ] || echo "${db#"$root"/}: $verdict"
  done < <(find "$root" -name '*.db' -print0)
  rm -rf "$copy"
}

# What an install that failed must not claim: the product's version, its uninstall entry.
claims_installed() {
  local root=$1
  machine "$root" reg get HKLM 'SOFTWARE\Quillon\Tessaro' Version >/dev/null 2>&1 && echo "HKLM Version recorded"
  machine "$root" reg dump HKLM 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tessaro' 2>/dev/null |
    grep -q DisplayVersion && echo "uninstall entry written"
}

# Files of the extracted tree that differ from the uninterrupted install's: a corrupt package
# never gets unpacked.
foreign_files() {
  local root=$1 folder="$1/$data_rel/Component/Application"
  [ -d "$folder" ] || return 0
  (cd "$folder" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) | while read -r digest path; do
    grep -qF "$digest  ./Quillon/TessaroData/Component/Application/${path#./}" "$work/baseline.manifest" ||
      echo "extracted file not the package's: $path"
  done
}

# Log markers of an install, each with the phase it begins; a kill falls in the phase of the last
# marker written before it.
markers=(
  ']: start download |download'
  '[DownloadStage]: download success|publication'
  '[NotifyInstallStart]: NotifyInstallStart|registry'
  ']: start install |extraction'
  ']: extract file success|setup'
  ']: execute setup success|registry'
  '[NotifyInstallEnd]: NotifyInstallEnd|publication'
  '] log end|shutdown'
)
phases=(download extraction setup registry publication)
# The marker each phase is aimed at.
declare -A aim=([download]=0 [extraction]=3 [setup]=4 [registry]=5 [publication]=6)

phase_of_log() {
  local log=$1 entry phase=start-up
  [ -f "$log" ] || { echo "$phase"; return; }
  for entry in "${markers[@]}"; do grep -qF -- "${entry%|*}" "$log" && phase=${entry#*|}; done
  echo "$phase"
}

# Milliseconds from each marker to the next in an install's log: the window a kill aims into.
marker_windows() {
  local log=$1 i
  for i in "${!markers[@]}"; do
    grep -F -m1 -- "${markers[$i]%|*}" "$log" | sed -E 's/^\[([0-9-]+) ([0-9:.]+)\].*/\2/' |
      awk -F'[:.]' '{ print (($1 * 60 + $2) * 60 + $3) * 1000 + $4 }'
  done | awk 'NR > 1 { print $1 - last } { last = $1 }'
}

section_on() { case ",$sections," in *",$1,"*) return 0 ;; esac; return 1; }

# ---------------------------------------------------------------------------------------------
# SIGKILL of the installer at moments taken from its own log, each followed by a plain rerun.

# Waits until the log holds the line: tail follows the file as it grows, so the moment is seen
# within milliseconds even on a loaded machine. A run that ends without the line is waited for at
# most two minutes (an ended child not yet waited for still counts as alive to tail --pid).
wait_for_line() {
  local log=$1 line=$2
  grep -m1 -qF -- "$line" < <(exec timeout 120 tail -s 0.01 -n +1 -F "$log" 2>/dev/null)
}

# One installer run killed in a phase, then a plain rerun, then the checks. A run that ended before
# its kill is made again with the moment moved earlier.
kill_round() {
  local number=$1 phase=$2 fraction=$3
  local target_marker=${aim[$phase]}
  local window=${windows[$target_marker]} root log pid at first_code rerun_code evidence="" problem delay try
  local status
  for try in 1 2 3; do
    root=$(new_root "kill-$number")
    log="$root/$log_rel"
    delay=$(awk -v w="$window" -v f="$fraction" 'BEGIN { printf "%.3f", w * f / 1000 }')
    TESSARO_SYSROOT="$root" "$bin/TessaroInstaller" --mode 2 >"$root/killed-run.out" 2>&1 &
    pid=$!
    wait_for_line "$log" "${markers[$target_marker]%|*}"
    sleep "$delay"
    # SIGKILL reaches an ended child that was not yet waited for as well: only the status says
    # whether it was the kill that ended the run.
    kill -9 "$pid" 2>/dev/null
    at=$(phase_of_log "$log")
    wait "$pid" 2>/dev/null
    status=$?
    if [ "$status" -eq 137 ]; then
      first_code=killed
      break
    fi
    first_code="ended:$status"
    at=ended
    # Again at once on the line, where a loaded machine made the moment come too late.
    fraction=0
    wait_quiet "$root"
    [ "$try" -lt 3 ] && rm -rf "$root"
  done
  wait_quiet "$root"
  installer "$root" >"$root/rerun.out" 2>&1
  rerun_code=$?
  wait_quiet "$root"
  manifest "$root" >"$root/manifest"
  leftovers "$root" >"$root/leftovers"
  sqlite_damage "$root" >"$root/damage"
  if [ "$rerun_code" -ne 0 ]; then
    evidence="rerun exit $rerun_code: $(grep -v '^$' "$log" | tail -n 2 | head -n 1 | cut -c1-120)"
  elif ! cmp -s "$work/baseline.manifest" "$root/manifest"; then
    evidence="installed result differs: $(first_difference "$work/baseline.manifest" "$root/manifest")"
  elif [ -s "$root/leftovers" ]; then
    evidence="left: $(head -n 1 "$root/leftovers")"
  elif [ -s "$root/damage" ]; then
    evidence="damaged: $(head -n 1 "$root/damage")"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$number" "$phase" "$at" "$first_code" "${evidence:-ok}" "$root" \
    >"$work/kill-results/$number"
  [ -z "$evidence" ] && [ "$keep" = 0 ] && rm -rf "$root"
  return 0
}

run_kill_section() {
  start_devserver kill || { row "installer SIGKILL + rerun" 0 0 0 "stand-ins did not start"; return; }
  # Paced package host: the download lasts long enough to be hit.
  control /__packages/control '{"fault": {"path": "*", "method": "GET", "rate": 16000000}}'
  local base
  base=$(new_root baseline)
  installer "$base" >"$base/run.out" 2>&1
  local code=$?
  wait_quiet "$base"
  manifest "$base" >"$work/baseline.manifest"
  if [ "$code" -ne 0 ]; then
    row "installer SIGKILL + rerun" 0 0 0 "the uninterrupted install failed with $code"
    return
  fi
  mapfile -t windows < <(marker_windows "$base/$log_rel")
  echo "kill: uninterrupted install done; marker windows (ms): ${windows[*]}"
  # The rerun of a finished install must change nothing either.
  installer "$base" >"$base/rerun.out" 2>&1
  code=$?
  wait_quiet "$base"
  manifest "$base" >"$base/manifest.rerun"
  if [ "$code" -ne 0 ] || ! cmp -s "$work/baseline.manifest" "$base/manifest.rerun"; then
    row "rerun after a finished install" 1 0 1 \
      "exit $code; $(first_difference "$work/baseline.manifest" "$base/manifest.rerun")"
  else
    row "rerun after a finished install" 1 1 0
  fi

  mkdir -p "$work/kill-results"
  local number running=() fraction
  for number in $(seq 1 "$kills"); do
    fraction=$(awk -v r=$RANDOM 'BEGIN { printf "%.3f", 0.05 + 0.9 * r / 32767 }')
    kill_round "$number" "${phases[$(( (number - 1) % ${#phases[@]} ))]}" "$fraction" &
    running+=($!)
    if [ ${#running[@]} -ge "$jobs" ]; then wait "${running[0]}"; running=("${running[@]:1}"); fi
  done
  wait "${running[@]}" 2>/dev/null

  local results="$work/kill-results.tsv" runs passes failures evidence spread
  cat "$work"/kill-results/* 2>/dev/null | sort -n >"$results"
  runs=$(wc -l <"$results")
  passes=$(awk -F'\t' '$4 == "killed" && $5 == "ok"' "$results" | wc -l)
  failures=$(( runs - passes ))
  evidence=$(awk -F'\t' '$4 != "killed" || $5 != "ok" { print "#" $1 " (" $3 "): " $5 " [" $6 "]"; exit }' "$results")
  row "installer SIGKILL + rerun" "$runs" "$passes" "$failures" "$evidence"
  spread=$(awk -F'\t' '$4 == "killed" { n[$3]++ } END { for (p in n) printf "%s %d, ", p, n[p] }' "$results")
  echo "kill: moments by phase (of the log at the kill): ${spread%, }"
  echo "kills_by_phase: ${spread%, }" >>"$work/notes"
  awk -F'\t' '$4 != "killed" { n++ } END { if (n) print "kill: " n " runs ended before their kill" }' "$results"
}

# ---------------------------------------------------------------------------------------------
# SIGKILL of tessaro-shuttle get mid-download, each followed by a resume.

run_shuttle_section() {
  start_devserver shuttle || { row "shuttle SIGKILL + resume" 0 0 0 "stand-ins did not start"; return; }
  local size=$((16 << 20)) threads=4 cache=$((2 << 20)) rate=1000000
  head -c "$size" /dev/urandom >"$package_dir/big.bin"
  local digest url root target
  digest=$(sha256sum "$package_dir/big.bin" | cut -d' ' -f1)
  url="http://127.0.0.1:$pkg/pkg/big.bin"
  root=$(new_root shuttle)
  target="$root/drives/C/Downloads/big.bin"
  mkdir -p "${target%/*}"
  # What may be fetched again per kill: each running slice's cache, and what the paced host had
  # sent that had not arrived (two of its pieces a connection).
  local bound=$(( cache + threads * 2 * (rate / 20) ))
  local args=(--threads "$threads" --cache "$cache" --policy 2 --policy-value "$threads")
  local number runs=0 passes=0 evidence="" refetched_total=0 worst=0 missed=0 landed=0
  for number in $(seq 1 "$shuttle_kills"); do
    local stop_at=$(( size * (5 + RANDOM % 86) / 100 )) pid sent problem="" result fetched refetched status try
    # A download that ended before its kill (a loaded machine reads the counter late) is made
    # again with the moment halved, at most three times.
    for try in 1 2 3; do
      control /__packages/control '{"reset": true}'
      control /__packages/control "{\"fault\": {\"path\": \"*\", \"method\": \"GET\", \"rate\": $rate}}"
      rm -f "$target" "$target".*
      TESSARO_SYSROOT="$root" "$bin/tessaro-shuttle" get "$url" "$target" "${args[@]}" \
        >"$root/first.out" 2>"$root/first.err" &
      pid=$!
      while kill -0 "$pid" 2>/dev/null; do
        sent=$(package_bytes)
        [ "${sent:-0}" -ge "$stop_at" ] && break
        sleep 0.02
      done
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      status=$?
      # Killed while it wound down after the file was in place: that kill came too late as well.
      [ -f "$target" ] && [ ! -e "$target.shuttle" ] && status=0
      [ "$status" -eq 137 ] && break
      missed=$((missed + 1))
      stop_at=$(( stop_at / 2 ))
    done
    [ "$status" -eq 137 ] || problem="the download ended before its kill, three times"
    runs=$((runs + 1))
    TESSARO_SYSROOT="$root" "$bin/tessaro-shuttle" get "$url" "$target" "${args[@]}" \
      >"$root/resume.out" 2>"$root/resume.err"
    result=$(grep '^result' "$root/resume.out")
    fetched=$(package_bytes)
    refetched=$(( fetched - size ))
    if [ -z "$problem" ]; then
      landed=$((landed + 1))
      refetched_total=$(( refetched_total + refetched ))
      [ "$refetched" -gt "$worst" ] && worst=$refetched
    fi
    if [ -z "$problem" ]; then
      if [ "$result" != "result 0 SUCCESSED" ]; then
        problem="resume: ${result:-no result}: $(grep -v '^$' "$root/resume.err" | tail -n 1 | cut -c1-100)"
      elif [ "$(sha256sum "$target" | cut -d' ' -f1)" != "$digest" ]; then
        problem="wrong digest after the resume"
      elif [ "$refetched" -gt "$bound" ]; then
        problem="fetched again $refetched bytes (bound $bound) after a kill at $stop_at of $size"
      elif ls "$target".* >/dev/null 2>&1; then
        problem="left: $(ls "$target".* | head -n 1)"
      fi
    fi
    if [ -z "$problem" ]; then
      passes=$((passes + 1))
    else
      echo "#$number: $problem" >>"$work/shuttle-problems"
      if [ -z "$evidence" ]; then
        evidence="#$number: $problem"
        [ "$keep" = 1 ] && cp -r "$root" "$work/shuttle-failed-$number"
      fi
    fi
  done
  [ -f "$work/shuttle-problems" ] && echo "shuttle problems: $(sed -E 's/^#[0-9]+: //; s/[0-9]+/N/g' "$work/shuttle-problems" | sort | uniq -c | sed 's/^ *//' | paste -sd';')"
  row "shuttle SIGKILL + resume" "$runs" "$passes" "$((runs - passes))" "$evidence"
  echo "shuttle: fetched again per kill: mean $(( refetched_total / (landed > 0 ? landed : 1) )) bytes, most $worst, bound $bound; $missed downloads ended before their kill and were made again"
  echo "shuttle_refetch: mean $(( refetched_total / (landed > 0 ? landed : 1) )) B, most $worst B, bound $bound B, $missed made again" >>"$work/notes"
}

# ---------------------------------------------------------------------------------------------
# The package host's fault modes during a whole install: a corrupt package is never installed,
# and a failed install never claims to be installed.

host_cases=(
  'ranges ignored|{"path": "/pkg/Application.7z", "method": "GET", "ignore_range": true}'
  'wrong length|{"path": "/pkg/Application.7z", "zero_length": true}'
  'no length|{"path": "/pkg/Application.7z", "no_length": true}'
  'content changed|{"path": "/pkg/Application.7z", "method": "GET", "change_content": true, "times": 1}'
  'reset mid-slice, then whole|{"path": "/pkg/Application.7z", "method": "GET", "reset_after": 1500000, "times": 4}'
  'reset mid-slice, always|{"path": "/pkg/Application.7z", "method": "GET", "reset_after": 1500000}'
  'stall|{"path": "/pkg/Application.7z", "method": "GET", "stall_after": 1000000, "stall_ms": 35000}'
)

run_host_section() {
  start_devserver host || { row "package host faults" 0 0 0 "stand-ins did not start"; return; }
  local entry name fault root code problem runs=0 passes=0 evidence="" outcomes=""
  if [ ! -f "$work/baseline.manifest" ]; then
    root=$(new_root host-baseline)
    installer "$root" >"$root/run.out" 2>&1
    wait_quiet "$root"
    manifest "$root" >"$work/baseline.manifest"
  fi
  for entry in "${host_cases[@]}"; do
    name=${entry%%|*}
    fault=${entry#*|}
    control /__packages/control '{"reset": true}'
    control /__packages/control "{\"fault\": $fault}"
    root=$(new_root "host-${name// /-}")
    installer "$root" >"$root/run.out" 2>&1
    code=$?
    wait_quiet "$root"
    control /__packages/control '{"reset": true}'
    manifest "$root" >"$root/manifest"
    problem=""
    if [ "$code" -eq 0 ]; then
      cmp -s "$work/baseline.manifest" "$root/manifest" ||
        problem="success with another result: $(first_difference "$work/baseline.manifest" "$root/manifest")"
    else
      problem=$( { claims_installed "$root"; foreign_files "$root"; } | head -n 1)
      local package="$root/$data_rel/Component/Application.7z"
      if [ -z "$problem" ] && [ -f "$package" ] &&
        ! grep -qF "$(sha256sum "$package" | cut -d' ' -f1)  ./Quillon/TessaroData/Component/Application.7z" \
          "$work/baseline.manifest"; then
        problem="a package that is not the host's kept as downloaded"
      fi
      [ -n "$problem" ] && problem="exit $code, yet $problem"
    fi
    runs=$((runs + 1))
    outcomes+="$name: exit $code; "
    if [ -z "$problem" ]; then
      passes=$((passes + 1))
    elif [ -z "$evidence" ]; then
      evidence="$name: $problem"
    fi
  done
  row "package host faults" "$runs" "$passes" "$((runs - passes))" "$evidence"
  echo "host: ${outcomes%; }"
}

# ---------------------------------------------------------------------------------------------
# The analytics endpoint refusing for a whole install, then back: every event arrives.

# Reported events ("code time") that no received one matches: the same code, a time within 100 ms
# (the event log takes its time when the event is made, the queue a moment later), each received
# event matching once. (The received list may be empty: NR == FNR would then read the reported
# list as received.)
unarrived() {
  awk 'FILENAME == ARGV[1] { n[$1]++; t[$1, n[$1]] = $2; next }
       { for (i = 1; i <= n[$1]; i++) if (!used[$1, i] && (t[$1, i] - $2) ^ 2 <= 10000) { used[$1, i] = 1; next }
         print }' "$2" "$1"
}

queued_rows() {
  local db
  db=$(find "$1/drives" -name 'sc_*.db' | head -n 1)
  [ -n "$db" ] && sqlite3 "$db" 'SELECT count(*) FROM signet_events;' 2>/dev/null || echo 0
}

run_analytics_section() {
  start_devserver analytics || { row "analytics down, then up" 0 0 0 "stand-ins did not start"; return; }
  local root code received queued
  control /__analytics/control '{"fault": {"mode": "refuse"}}'
  root=$(new_root analytics)
  installer "$root" >"$root/run.out" 2>&1
  code=$?
  wait_quiet "$root"
  cp "$root/events.jsonl" "$root/reported.jsonl"
  received=$(curl -s "http://127.0.0.1:$ctl/__analytics" | jq '.events')
  queued=$(queued_rows "$root")
  control /__analytics/control '{"reset": true}'
  # Each event as "code time": what the installer reported, and what the endpoint took.
  jq -r '"\(.event) \(.time_ms)"' "$root/reported.jsonl" | sort >"$root/reported.keys"
  local reruns=0 missing evidence="" duplicates began lasted=0
  while :; do
    if [ -f "$template/analytics_events.jsonl" ]; then
      jq -r '"\(.event_code) \(.event_time)"' "$template/analytics_events.jsonl" | sort >"$root/received.keys"
    else
      : >"$root/received.keys"
    fi
    unarrived "$root/reported.keys" "$root/received.keys" >"$root/missing.keys"
    missing=$(wc -l <"$root/missing.keys")
    [ "$missing" -eq 0 ] && break
    [ "$reruns" -ge 6 ] && break
    # A later process of the installer sends what the first could not.
    began=$(now_ms)
    installer "$root" >"$root/drain-$reruns.out" 2>&1
    lasted=$(( $(now_ms) - began ))
    wait_quiet "$root"
    reruns=$((reruns + 1))
  done
  duplicates=$(curl -s "http://127.0.0.1:$ctl/__analytics" | jq '.duplicates')
  local reported
  reported=$(wc -l <"$root/reported.keys")
  if [ "$code" -ne 0 ]; then
    evidence="the install failed with $code"
  elif [ "$reported" -eq 0 ]; then
    evidence="no event reported"
  elif [ "${received:-0}" -ne 0 ]; then
    evidence="$received events taken while the endpoint refused"
  elif [ "$missing" -ne 0 ]; then
    evidence="$missing of $reported never arrived after $reruns reruns of $lasted ms each ($queued were queued, $(queued_rows "$root") still are): $(head -n 1 "$root/missing.keys")"
  fi
  if [ -z "$evidence" ]; then
    row "analytics down, then up" "$reported" "$reported" 0 "all arrived after $reruns reruns; duplicates $duplicates"
  else
    row "analytics down, then up" "$reported" "$(( reported - missing ))" "$missing" "$evidence; duplicates $duplicates"
  fi
}

# ---------------------------------------------------------------------------------------------
# A full drive under the machine root: a size-limited tmpfs on the data folder.

drive_case() {
  local name=$1 size_mb=$2 want=$3 root mount code before after problem kept=0
  root=$(new_root "drive-$name")
  mount="$root/$data_rel"
  mkdir -p "$mount"
  if ! mount -t tmpfs -o "size=${size_mb}m" tmpfs "$mount" 2>"$root/mount.err"; then
    row "full drive during $name" 0 0 0 "skipped: $(head -n 1 "$root/mount.err")"
    return
  fi
  mounts+=("$mount")
  before=$(df --output=used -B1 "$mount" | tail -n 1)
  installer "$root" >"$root/run.out" 2>&1
  code=$?
  wait_quiet "$root"
  after=$(df --output=used -B1 "$mount" | tail -n 1)
  # A whole, verified package may stay for the next run; nothing else may.
  local package="$mount/Component/Application.7z"
  if [ -f "$package" ] && grep -qF "$(sha256sum "$package" | cut -d' ' -f1)  ./Quillon/TessaroData/Component/Application.7z" \
    "$work/baseline.manifest"; then
    kept=$(du -B1 "$package" | cut -f1)
  fi
  problem=$(claims_installed "$root" | head -n 1)
  if [ "$code" -ne "$want" ]; then
    problem="exit $code, not $want: $(grep -E 'fail|error' "$root/$log_rel" | tail -n 1 | cut -c1-120)"
  elif [ -n "$problem" ]; then
    problem="exit $code, yet $problem"
  elif [ $(( after - before - kept )) -gt 0 ]; then
    problem="$(( after - before - kept )) bytes not given back: $(cd "$mount" && find . -type f ! -path ./Component/Application.7z | head -n 1)"
  fi
  umount "$mount" && mounts=("${mounts[@]/$mount}")
  if [ -z "$problem" ]; then row "full drive during $name" 1 1 0 "exit $code"; else row "full drive during $name" 1 0 1 "$problem"; fi
}

run_drive_section() {
  if [ "$(id -u)" -ne 0 ]; then
    row "full drive during download" 0 0 0 "skipped: mounting a small file system needs root"
    row "full drive during extraction" 0 0 0 "skipped: mounting a small file system needs root"
    return
  fi
  start_devserver drive || { row "full drive" 0 0 0 "stand-ins did not start"; return; }
  if [ ! -f "$work/baseline.manifest" ]; then
    local root
    root=$(new_root drive-baseline)
    installer "$root" >"$root/run.out" 2>&1
    wait_quiet "$root"
    manifest "$root" >"$work/baseline.manifest"
  fi
  local package_mb
  package_mb=$(( ($(stat -c %s "$package_dir/Application.7z") >> 20) + 1 ))
  # Smaller than the package; then room for the package and half its content.
  drive_case download $(( package_mb / 2 )) 2
  drive_case extraction $(( package_mb * 3 / 2 )) 5
}

# ---------------------------------------------------------------------------------------------

echo "reliability: seed $seed, work folder $work"
section_on kill && run_kill_section
section_on shuttle && run_shuttle_section
section_on host && run_host_section
section_on analytics && run_analytics_section
section_on drive && run_drive_section

echo
printf '%-34s %5s %6s %8s  %s\n' check runs passes failures "first evidence"
total_failures=0
while IFS=$'\t' read -r check runs passes failures evidence; do
  printf '%-34s %5s %6s %8s  %s\n' "$check" "$runs" "$passes" "$failures" "$evidence"
  total_failures=$(( total_failures + failures ))
done <"$rows"
[ -f "$work/notes" ] && sed 's/^/  /' "$work/notes"
echo "  seed $seed; $(( $(date +%s) - started_s )) s"
[ "$total_failures" -eq 0 ]
