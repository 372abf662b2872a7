#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only when some are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libfmt-dev
  zlib1g-dev libssl-dev libgtest-dev libgmock-dev
  libarchive-dev libarchive-tools libcpp-httplib-dev
  libnl-genl-3-dev
  libnotify-dev
  libpugixml-dev libzip-dev libcairo2-dev libpango1.0-dev libsdl2-dev libsdl2-image-dev fonts-wqy-microhei
  fonts-dejavu-core
  xvfb libx11-dev libxtst-dev
  libfuse3-dev
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "setup: installing ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
