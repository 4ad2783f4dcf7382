#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dravilo from build/stage/,
# where dravilo-auto.cfg puts the demonstration driver in slot P.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build/stage
exec ./dravilo
