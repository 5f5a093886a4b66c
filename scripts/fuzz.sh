#!/usr/bin/env bash
# Runs the libFuzzer targets (fuzz/) built with clang under ASan+UBSan, each from its committed seed
# corpus, new inputs kept in build/fuzz/corpus.
#   scripts/fuzz.sh                 every target for 20 s
#   scripts/fuzz.sh sql 600         one target for ten minutes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
targets=(answer cipher csv dialect profile params request sql)
[ $# -ge 1 ] && [ -n "$1" ] && [ "$1" != all ] && targets=("$1")
seconds="${2:-20}"
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "fuzz.sh: no target '$t'" >&2; exit 2; }
done
# Line tables only: a crash's stack still names files and lines, and the build is much shorter.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DVESTREL_FUZZ=ON -DVESTREL_TESTS=OFF -DVESTREL_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"
status=0
for t in "${targets[@]}"; do
  echo "=== fuzz_$t for ${seconds} s"
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/crashes/$t"
  log="build/fuzz/fuzz_$t.log"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$root/fuzz/ubsan.supp" \
    "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/crashes/$t/" -print_final_stats=1 "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1
  then
    grep -E "^Done|stat::number_of_executed_units" "$log" || true
  else
    # The whole report (stack, the failing input's file) for the one who has to fix it.
    grep -vE "^#[0-9]+" "$log" | tail -60
    echo "fuzz.sh: fuzz_$t failed; inputs in build/fuzz/crashes/$t/, its log in $log" >&2
    status=1
  fi
done
exit $status
