#!/usr/bin/env bash
# The platform layer's rooms, bottom to top. A file may include its own room and the rooms below it,
# never one above: the layer stays one library without cycles between its rooms.
set -euo pipefail
cd "$(dirname "$0")/.."
rooms=(core objects files registry process shell hardware net)

rank() {
  local i
  for i in "${!rooms[@]}"; do [ "${rooms[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

status=0
for dir in platform/*/; do
  room=$(basename "$dir")
  own=$(rank "$room")
  if [ "$own" -lt 0 ]; then
    echo "platform/$room: a room the order does not list (add it to scripts/check_platform_layers.sh)"
    status=1
    continue
  fi
  while IFS=: read -r file _ include; do
    other=$(sed -E 's#.*"platform/([a-z_]+)/.*#\1#' <<<"$include")
    if [ "$(rank "$other")" -gt "$own" ] || [ "$(rank "$other")" -lt 0 ]; then
      echo "$file includes platform/$other from the lower room $room"
      status=1
    fi
  done < <(grep -Hn '#include "platform/' -r "$dir" || true)
done
for file in platform/*.h platform/*.cc; do
  [ -e "$file" ] && { echo "$file: every platform file belongs to a room"; status=1; }
done
exit $status
