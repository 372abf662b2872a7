#!/usr/bin/env bash
# Paints the skins' pictures into resources/skin/img/ and the window icon into resources/icons/
# with tools/skin_art (docs/skin-art.md). The pictures are committed: run this after changing the
# generator, look at the pictures, and commit them; the next build packs them into the installer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tessaro-skin-art
# A picture the generator no longer paints must not linger in the skin zip.
rm -f resources/skin/img/*.png resources/icons/tessaro*
build/bin/tessaro-skin-art resources
echo "make_skin_art: $(ls resources/skin/img | wc -l) pictures in resources/skin/img, icon in resources/icons"
