#!/usr/bin/env bash
# The platform layer's rooms, bottom to top. A file may include its own room and the rooms below it,
# never one above: the layer stays one library without cycles between its rooms.
set -euo pipefail
cd "$(dirname "$0")/.."
rooms="core crash objects files registry process shell hardware net window toast archive"

status=0
for dir in platform/*/; do
  room=$(basename "$dir")
  case " $rooms " in
    *" $room "*) ;;
    *) echo "platform/$room: a room the order does not list (add it to scripts/check_platform_layers.sh)"
       status=1 ;;
  esac
done
# One pass over every include of the layer: a file's room is its first folder below platform/.
grep -Hn '#include "platform/' -r platform/ --include='*.h' --include='*.cc' |
  awk -v rooms="$rooms" '
    BEGIN { n = split(rooms, order, " "); for (i = 1; i <= n; i++) rank[order[i]] = i }
    {
      split($0, path, "/"); room = path[2]
      if (!(room in rank)) next
      match($0, /"platform\/[a-z_]+\//); other = substr($0, RSTART + 10, RLENGTH - 11)
      if (!(other in rank) || rank[other] > rank[room]) {
        split($0, where, ":")
        printf "%s includes platform/%s from the lower room %s\n", where[1], other, room
        bad = 1
      }
    }
    END { exit bad }' || status=1
for file in platform/*.h platform/*.cc; do
  [ -e "$file" ] && { echo "$file: every platform file belongs to a room"; status=1; }
done
exit $status
