#!/usr/bin/env bash
# The main job. Until the whole install exists it builds and runs as far as the system goes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
echo "demo: the installer executable is not built yet; the build and its tests are what exists."
