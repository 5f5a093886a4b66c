#!/usr/bin/env bash
# Soak: the program under 200 keep-alive clients (POST /SynOnLine, each a platform call) for the
# given minutes, the platform answering after 5-80 ms at random, heartbeats every 2 s. Prints the
# resident memory and thread count every 30 s, the threads once the clients are gone, and whether
# the stop ended cleanly ("DoStop OK", exit 0). Then one minute of the same under LeakSanitizer
# (the ASan build): its report at exit must name no leak. Not part of the test command.
#   scripts/soak.sh [MINUTES, default 10] [LSAN_MINUTES, default 1]
# Needs ports 8125 and 7403 free.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
lsan_minutes="${2:-1}"
"$root/scripts/install-deps.sh" >/dev/null
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target VestrelAutoService platform-sim plant-seed >/dev/null
asan="$root/build/asan-soak"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DVESTREL_SANITIZE=ON -DVESTREL_TESTS=OFF -DVESTREL_BENCH=OFF >/dev/null
cmake --build "$asan" -j2 --target VestrelAutoService >/dev/null

run="$build/soak-run"
rm -rf "$run" && mkdir -p "$run"
"$build/tools/plant-seed" --rows 10 "$run/plant.db" >/dev/null
printf '[Database]\r\nDriver=SQLite3\r\nDbName=plant.db\r\n[Service]\r\nAPIPort=7403\r\nloginId=plant01\r\npassWord=secret\r\nBindAddress=127.0.0.1\r\nHeartbeatFirstMs=1000\r\nHeartbeatEveryMs=2000\r\n' \
  >"$run/VestrelAutoService.cfg"
printf 'wrk.method = "POST"\n' >"$run/post.lua"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
wait_port() { for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$1/status"; }
threads() { ls "/proc/$1/task" | wc -l; }

"$build/tools/platform-sim" --port 8125 --token-lifetime 86400 --latency 5-80 >/dev/null 2>&1 &
pids+=($!)
wait_port 8125

# Runs one program for the given seconds under load; prints its figures; returns its exit code.
soak() {  # exe seconds label
  local exe=$1 seconds=$2 label=$3
  cp "$exe" "$run/VestrelAutoService"
  (cd "$run" && XDG_RUNTIME_DIR="$run" ASAN_OPTIONS=detect_leaks=1 exec ./VestrelAutoService 2>"$run/$label.err") &
  local program=$!
  wait_port 7403
  curl -s -X POST "http://127.0.0.1:7403/GetToken" --data "loginId=plant01&passWord=secret" >/dev/null
  echo "[$label] idle: $(rss_mb $program) MB, $(threads $program) threads"
  wrk -t2 -c200 -d"${seconds}s" --timeout 10s -s "$run/post.lua" "http://127.0.0.1:7403/SynOnLine" >"$run/$label.wrk" &
  local load=$! elapsed=0
  while kill -0 $load 2>/dev/null; do
    sleep 30 & wait $! || true
    elapsed=$((elapsed + 30))
    kill -0 $load 2>/dev/null && echo "[$label] ${elapsed}s: $(rss_mb $program) MB, $(threads $program) threads"
  done
  wait $load || true
  grep -E "Requests/sec|requests in|Socket errors" "$run/$label.wrk" | sed "s/^/[$label] /"
  sleep 3  # the connection threads end as the clients close
  echo "[$label] clients gone: $(rss_mb $program) MB, $(threads $program) threads"
  kill -TERM $program
  local code=0
  wait $program || code=$?
  echo "[$label] exit code $code; last log line: $(tail -n 1 "$run/logs/VestrelAutoService.00.dmvcframework.log")"
  return $code
}

soak "$build/src/VestrelAutoService" $((minutes * 60)) soak
soak "$asan/src/VestrelAutoService" $((lsan_minutes * 60)) lsan
if grep -q "LeakSanitizer" "$run/lsan.err"; then
  echo "[lsan] leaks found:"; grep -A12 "LeakSanitizer" "$run/lsan.err" | head -40
  exit 1
fi
echo "[lsan] no leaks reported"
