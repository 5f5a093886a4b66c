#!/usr/bin/env bash
# Local API benchmark: wrk against POST /SynOnLine of the program (platform-sim as the platform)
# and against bench/minimal_server doing only the same upstream POST (the heartbeat's, with its read
# and connect limits); prints req/s, p99 latency, their ratio, the CPU each server spent per request
# (user and system), and the program's resident memory idle, with 200 keep-alive connections open,
# and after each of three rounds. Needs ports 8125, 7401 and 7402 free. Usage: bench/api_bench.sh [SECONDS]
# (BENCH_CORES: the two cores to hold every process to where more are seen, below)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target VestrelAutoService platform-sim plant-seed minimal_server >/dev/null

run="$build/api-run"
rm -rf "$run" && mkdir -p "$run"
cp "$build/src/VestrelAutoService" "$run/"
"$build/tools/plant-seed" --rows 10 "$run/plant.db" >/dev/null
printf '[Database]\r\nDriver=SQLite3\r\nDbName=plant.db\r\n[Service]\r\nAPIPort=7401\r\nloginId=plant01\r\npassWord=secret\r\n' \
  >"$run/VestrelAutoService.cfg"
cat >"$run/post.lua" <<'LUA'
wrk.method = "POST"
LUA

# Machines of the kind this runs on have two cores. Where more are seen, the servers, the stand-in and
# wrk are all held to two of them, sharing them as they would there: with cores to spare the
# stand-in and wrk set the pace and both servers read the same. BENCH_CORES picks them ("2,3";
# empty: no holding).
cores="${BENCH_CORES-0,1}"
pin=()
if [ -n "$cores" ] && [ "$(nproc)" -gt 2 ]; then
  pin=(taskset -c "$cores")
  echo "every process held to cores $cores"
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
wait_port() { for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
rss() { awk '/VmRSS/ {printf "%.1f MB", $2/1024}' "/proc/$1/status"; }

"${pin[@]}" "$build/tools/platform-sim" --port 8125 --token-lifetime 86400 >/dev/null 2>&1 &
pids+=($!)
wait_port 8125
(cd "$run" && XDG_RUNTIME_DIR="$run" exec "${pin[@]}" ./VestrelAutoService) &
program=$!
pids+=($program)
wait_port 7401
token=$(curl -s -X POST "http://127.0.0.1:7401/GetToken" --data "loginId=plant01&passWord=secret" |
  sed -n 's/.*"Token":"\([^"]*\)".*/\1/p')
"${pin[@]}" "$build/bench/minimal_server" 7402 "$token" &
minimal=$!
pids+=($minimal)
wait_port 7402
echo "program idle: $(rss $program)"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user and system CPU of a process, in clock ticks
hz=$(getconf CLK_TCK)
measure() {  # port connections pid -> "req/s p99 cpu-microseconds-per-request"
  local before after rps p99 requests
  before=$(ticks "$3")
  "${pin[@]}" wrk -t2 -c"$2" -d"${seconds}s" --latency -s "$run/post.lua" "http://127.0.0.1:$1/SynOnLine" >"$run/wrk.out"
  after=$(ticks "$3")
  rps=$(awk '/Requests\/sec/ {print $2}' "$run/wrk.out")
  p99=$(awk '$1=="99%" {print $2}' "$run/wrk.out")
  requests=$(awk '/requests in/ {print $1}' "$run/wrk.out")
  echo "$rps $p99 $(awk -v t=$((after - before)) -v hz="$hz" -v n="$requests" 'BEGIN {printf "%.1f", t * 1e6 / hz / n}')"
}
# The two sides take turns in both orders (program first in rounds 1 and 3, minimal first in 2), so
# a slow spell of the machine at the start or the end of a round falls on either side alike.
for round in 1 2 3; do
  if [ "$round" = 2 ]; then
    read -r min_rps min_p99 min_cpu < <(measure 7402 50 "$minimal")
    read -r prog_rps prog_p99 prog_cpu < <(measure 7401 50 "$program")
  else
    read -r prog_rps prog_p99 prog_cpu < <(measure 7401 50 "$program")
    read -r min_rps min_p99 min_cpu < <(measure 7402 50 "$minimal")
  fi
  ratio=$(awk -v a="$prog_rps" -v b="$min_rps" 'BEGIN {printf "%.2f", a/b}')
  echo "round $round: program $prog_rps req/s (p99 $prog_p99), minimal $min_rps req/s (p99 $min_p99), ratio $ratio;" \
    "CPU per request: program $prog_cpu us, minimal $min_cpu us; program now $(rss $program)"
done
"${pin[@]}" wrk -t2 -c200 -d"${seconds}s" -s "$run/post.lua" "http://127.0.0.1:7401/SynOnLine" >/dev/null &
sleep $((seconds / 2))
echo "program with 200 keep-alive connections: $(rss $program)"
wait $!
