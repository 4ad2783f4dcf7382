#!/usr/bin/env bash
# Installs what is missing (every set), builds with warnings as errors, and
# runs every test:
#  1. the unit and end-to-end tests through CTest (each display test starts
#     its own Xvfb), with the calling-convention check of the Windows
#     library under wine;
#  2. the tests of the threaded parts (engine, host, app, store) built with
#     ThreadSanitizer into build-tsan/ (only those targets), which must
#     report nothing; then the program itself, its drivers and tools built
#     the same way, and the end-to-end tests that start them and reach
#     every thread (runs, fast captures, the board's driver, the journal,
#     saves in the background), each report failing its test;
#  3. the Debian package: built with cpack, installed with apt-get, started
#     as the desktop entry does, removed (packaging/test-installed.sh);
#  4. the whole project again for 32-bit x86 (build-i386/, with
#     cmake/i386-linux.cmake) and its tests, with the calling-convention
#     check of every driver;
#  5. every fuzz target for DRAVILO_FUZZ_SECONDS seconds (30 by default, so
#     that the whole run stays within 45 minutes on 2 cores)
#     when clang is present.
# Fails when any of them fails.
#
# A failed test is run again only when it is labelled `realtime` (the
# window and emulated-board tests, which depend on real time and may miss a
# deadline on a loaded machine), at most twice more; every rerun is
# printed, with the count at the end. Any other failure fails at once.
set -euo pipefail
cd "$(dirname "$0")/.."
export DRAVILO_WERROR=ON
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
reruns_total=0
reran=()

# run_ctest <build folder> [ctest arguments]: the tests once, then the
# reruns of the failed `realtime` ones.
run_ctest() {
  local dir=$1
  shift
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" || status=$?
  if [ "$status" = 0 ]; then
    echo "$dir: all passed, no rerun"
    return 0
  fi
  local log="$dir/Testing/Temporary/LastTestsFailed.log"
  [ -f "$log" ] || return "$status"
  local failed realtime hard=() line name pattern attempt passed reruns=0
  mapfile -t failed <"$log"
  realtime=$(ctest --test-dir "$dir" -N -L realtime "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  for line in "${failed[@]}"; do
    name=${line#*:}
    if ! grep -qxF -- "$name" <<<"$realtime"; then
      hard+=("$name")
      continue
    fi
    pattern="^$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$name")\$"
    passed=0
    for attempt in 2 3; do
      reruns=$((reruns + 1))
      reran+=("$dir/$name")
      echo "$dir: rerun $attempt of $name (labelled realtime)"
      if ctest --test-dir "$dir" --output-on-failure -R "$pattern"; then
        passed=1
        break
      fi
    done
    [ "$passed" = 1 ] || hard+=("$name")
  done
  reruns_total=$((reruns_total + reruns))
  echo "$dir: reruns: $reruns"
  if [ "${#hard[@]}" -gt 0 ]; then
    echo "$dir: FAILED: ${hard[*]}"
    return 1
  fi
}

report_reruns() {
  echo "reruns of realtime tests: $reruns_total${reran:+ (${reran[*]})}"
}
trap report_reruns EXIT

run_ctest build

echo "tsan: building the threaded parts' tests into build-tsan/"
tsan_targets="engine_tests host_tests app_tests store_tests store_workbook_tests"
start=$SECONDS
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVILO_TSAN=ON \
  -DDRAVILO_WERROR=ON >/dev/null
# shellcheck disable=SC2086
cmake --build build-tsan -j "$jobs" --target $tsan_targets >build-tsan/build.log 2>&1 ||
  { tail -n 60 build-tsan/build.log; echo "tsan: build FAILED"; exit 1; }
echo "tsan: built in $((SECONDS - start)) s"
start=$SECONDS
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/cmake/tsan.supp" \
  run_ctest build-tsan -R "^($(tr ' ' '|' <<<"$tsan_targets"))(\\.|\$)"
echo "tsan: tests ran in $((SECONDS - start)) s"
start=$SECONDS
cmake --build build-tsan -j "$jobs" --target stage host_testdrivers wm_delete \
  >>build-tsan/build.log 2>&1 ||
  { tail -n 60 build-tsan/build.log; echo "tsan: build of the program FAILED"; exit 1; }
echo "tsan: program built in $((SECONDS - start)) s"
start=$SECONDS
# GLib's slice allocator hands blocks between threads in ways the
# sanitizer cannot follow: plain malloc instead.
tsan_e2e="measure engine journal fast arduino files"
G_SLICE=always-malloc DRAVILO_TSAN_E2E=1 DRAVILO_E2E_TIME_SCALE=4 \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/cmake/tsan-programs.supp" \
  run_ctest build-tsan -R "^e2e\.test_($(tr ' ' '|' <<<"$tsan_e2e"))\$"
echo "tsan: end-to-end tests ran in $((SECONDS - start)) s"

echo "package: building the Debian package"
rm -f build/dravilo_*.deb
(cd build && cpack -G DEB >/dev/null)
bash packaging/test-installed.sh build

echo "i386: building into build-i386/"
cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVILO_WERROR=ON >/dev/null
cmake --build build-i386 -j "$jobs" >build-i386/build.log 2>&1 ||
  { tail -n 60 build-i386/build.log; echo "i386: build FAILED"; exit 1; }
run_ctest build-i386

if command -v clang++ >/dev/null 2>&1 && [ "${DRAVILO_FUZZ_SECONDS:-30}" != 0 ]; then
  bash scripts/fuzz.sh "${DRAVILO_FUZZ_SECONDS:-30}"
else
  echo "fuzz: skipped (clang++ not found or DRAVILO_FUZZ_SECONDS=0)"
fi
