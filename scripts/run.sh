#!/usr/bin/env bash
# Installs what is missing from the run-time set only (scripts/setup.sh run),
# builds only what a user runs (the program, its drivers, boardsim,
# boardemu and the board firmware that boardemu runs: the `stage` target) and starts Dravilo from build/stage/, where
# dravilo-auto.cfg puts the demonstration driver in slot P.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target stage
cd build/stage
exec ./dravilo
