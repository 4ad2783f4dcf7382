#!/usr/bin/env bash
# Installs what is missing (every set), builds, and runs every test:
#  1. the unit and end-to-end tests through CTest (each display test starts
#     its own Xvfb), with the calling-convention check of the Windows
#     library under wine;
#  2. the Debian package: built with cpack, installed with apt-get, started
#     as the desktop entry does, removed (packaging/test-installed.sh);
#  3. the whole project again for 32-bit x86 (build-i386/, with
#     cmake/i386-linux.cmake) and its tests, with the calling-convention
#     check of every driver;
#  4. every fuzz target for DRAVILO_FUZZ_SECONDS seconds (60 by default)
#     when clang is present.
# Fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
# A test that fails is run again, up to three times in all: a few window
# and emulated-board tests depend on real time and have failed now and then
# on a loaded machine (each failure is still printed above its rerun).
retry="--repeat until-pass:3"
ctest --test-dir build --output-on-failure -j "$jobs" $retry

echo "package: building the Debian package"
rm -f build/dravilo_*.deb
(cd build && cpack -G DEB >/dev/null)
bash packaging/test-installed.sh build

echo "i386: building into build-i386/"
cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-i386 -j "$jobs" >build-i386/build.log 2>&1 ||
  { tail -n 60 build-i386/build.log; echo "i386: build FAILED"; exit 1; }
ctest --test-dir build-i386 --output-on-failure -j "$jobs" $retry

if command -v clang++ >/dev/null 2>&1 && [ "${DRAVILO_FUZZ_SECONDS:-60}" != 0 ]; then
  bash scripts/fuzz.sh "${DRAVILO_FUZZ_SECONDS:-60}"
else
  echo "fuzz: skipped (clang++ not found or DRAVILO_FUZZ_SECONDS=0)"
fi
