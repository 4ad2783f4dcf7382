#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each for the given
# number of seconds (default 60), from its seed corpus in fuzz/corpus/<name>
# when there is one. Fails on a crash, a sanitizer report or a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDRAVILO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null
targets=$(find build-fuzz/fuzz -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort)
if [ -z "$targets" ]; then
  echo "fuzz: no targets"
  exit 0
fi
status=0
pids=()
names=()
for t in $targets; do
  name=$(basename "$t")
  work="build-fuzz/runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  seeds="fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/corpus/"
  (cd "$work" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "../../../$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 corpus >log 2>&1) &
  pids+=($!)
  names+=("$name")
  # Never more runs at once than cores.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} ran ${seconds}s clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/runs/${names[$i]}/log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: ${names[$i]} FAILED:"
    tail -n 60 "build-fuzz/runs/${names[$i]}/log"
    status=1
  fi
done
exit $status
