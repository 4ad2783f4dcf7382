#!/usr/bin/env bash
# Installs what is missing and builds Dravilo into build/ (what a user runs
# is gathered in build/stage/). DRAVILO_WERROR=ON (as CI sets it) makes
# every warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDRAVILO_WERROR="${DRAVILO_WERROR:-OFF}" >/dev/null
cmake --build build -j "$jobs"
