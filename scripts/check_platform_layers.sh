#!/usr/bin/env bash
# The order of the layers, checked on the tree as it stands:
#  - the libraries, bottom to top: a library includes and links only itself and the libraries below
#    it, never one above; the window kit is used only by the window code and start-up;
#  - the platform layer's rooms, bottom to top: a file includes its own room and the rooms below it.
# Either way the build stays free of cycles, and a new library or room has to be given its place here.
set -euo pipefail
cd "$(dirname "$0")/.."

libraries="platform base ui probe common downloader ipc report_sdk config report store tool installer
           impl toast wrapper boot TessaroInstaller"
# The window kit sits low so that it needs nothing of the installer, but only these use it.
ui_users="ui wrapper boot"
rooms="core crash objects files registry process shell hardware net window toast archive"

status=0

# The library of a file of the tree, by its folder ("" for a file that belongs to none). The same
# function in shell and in awk, so that one pass of awk checks every include.
library_of_awk='
  function library_of(path,   parts) {
    split(path, parts, "/")
    if (parts[1] == "report_sdk") return parts[2] == "report" ? "report_sdk" : ""
    if (parts[1] == "src") {
      if (path == "src/main.cc") return "TessaroInstaller"
      return (3 in parts) ? parts[2] : "installer"
    }
    if (parts[1] ~ /^(platform|base|ui|probe|common|downloader|ipc)$/) return parts[1]
    return ""
  }'
lib_folders="platform base ui probe common downloader ipc report_sdk/report $(ls -d src/*/ | sed 's#/$##')"

# One pass over every project include of the libraries: "file<TAB>included path".
includes=$(grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' -r $lib_folders src/main.cc \
             --include='*.h' --include='*.cc' |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)"$/\t\1/')

# "from<TAB>to<TAB>where" for every include and every link between two of the project's libraries,
# and "folder<TAB><TAB>where" for every folder of sources, which must be a library of the order.
edges=$(
  printf '%s\n' "$lib_folders" | tr ' ' '\n' | grep . |
    awk "$library_of_awk"' { printf "%s\t\t%s\n", library_of($0 "/x.cc"), $0 }'
  printf '%s\n' "$includes" |
    awk -F'\t' "$library_of_awk"' {
      to = library_of($2)
      if (to != "") printf "%s\t%s\t%s includes %s\n", library_of($1), to, $1, $2
    }'
  # The libraries' links: the names a CMake call gives after the target it defines or links.
  for cmake in $(for d in $lib_folders src; do echo "$d/CMakeLists.txt"; done | sort -u); do
    [ -e "$cmake" ] || continue
    tr '\n' ' ' <"$cmake" |
      grep -oE '(tessaro_folder_library|target_link_libraries)\([^)]*\)' |
      sed -E 's/^[a-z_]+\(//; s/\)$//' |
      awk -v cmake="$cmake" '{ for (i = 2; i <= NF; i++) printf "%s\t%s\t%s links %s to %s\n", $1, $i, cmake, $1, $i }'
  done
)

printf '%s\n' "$edges" |
  awk -F'\t' -v libraries="$(echo $libraries)" -v ui_users="$ui_users" '
    BEGIN {
      n = split(libraries, order, " "); for (i = 1; i <= n; i++) rank[order[i]] = i
      m = split(ui_users, users, " "); for (i = 1; i <= m; i++) may_use_ui[users[i]] = 1
    }
    NF < 3 { next }
    $2 == "" {
      if (!($1 in rank)) {
        printf "%s: a library the order does not list (add it to scripts/check_platform_layers.sh)\n", $3
        bad = 1
      }
      next
    }
    !($2 in rank) { next }  # a library from outside the project
    !($1 in rank) { printf "%s: %s is not a library of the order\n", $3, $1; bad = 1; next }
    rank[$2] > rank[$1] { printf "%s: %s sits above %s\n", $3, $2, $1; bad = 1; next }
    $2 == "ui" && !($1 in may_use_ui) { printf "%s: only %s use the window kit\n", $3, ui_users; bad = 1 }
    END { exit bad }' || status=1

# The platform layer's rooms, among themselves.
for dir in platform/*/; do
  room=$(basename "$dir")
  case " $rooms " in
    *" $room "*) ;;
    *) echo "platform/$room: a room the order does not list (add it to scripts/check_platform_layers.sh)"
       status=1 ;;
  esac
done
printf '%s\n' "$includes" | grep '^platform/' |
  awk -F'\t' -v rooms="$rooms" '
    BEGIN { n = split(rooms, order, " "); for (i = 1; i <= n; i++) rank[order[i]] = i }
    {
      split($1, path, "/"); room = path[2]
      if (!(room in rank) || $2 !~ /^platform\//) next
      split($2, target, "/"); other = target[2]
      if (!(other in rank) || rank[other] > rank[room]) {
        printf "%s includes platform/%s from the lower room %s\n", $1, other, room
        bad = 1
      }
    }
    END { exit bad }' || status=1
for file in platform/*.h platform/*.cc; do
  [ -e "$file" ] && { echo "$file: every platform file belongs to a room"; status=1; }
done
exit $status
