#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# end-to-end tests through CTest (each display test starts its own Xvfb),
# then every fuzz target for DRAVILO_FUZZ_SECONDS seconds (60 by default)
# when clang is present. Fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"

if command -v clang++ >/dev/null 2>&1 && [ "${DRAVILO_FUZZ_SECONDS:-60}" != 0 ]; then
  bash scripts/fuzz.sh "${DRAVILO_FUZZ_SECONDS:-60}"
else
  echo "fuzz: skipped (clang++ not found or DRAVILO_FUZZ_SECONDS=0)"
fi
