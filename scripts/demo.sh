#!/usr/bin/env bash
# The demo: builds the program, seeds a SQLite plant database, starts the platform stand-in on the
# platform's port and the program beside its own configuration, then drives the whole flow through
# the local HTTP API: login, contract download, and the three pushes drained batch by batch.
# Everything it starts is stopped at the end. Run as root on a fresh Debian 12 machine.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESTREL_TESTS=OFF -DVESTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target VestrelAutoService platform-sim plant-seed

run="$build/run"
rm -rf "$run"
mkdir -p "$run"
cp "$build/src/VestrelAutoService" "$run/"
cp -r "$build/src/www" "$run/"
api_port=7020
platform_port=8125
for port in $api_port $platform_port; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "demo: port $port is in use; stop what listens there and run the demo again" >&2
    exit 1
  fi
done

echo "== seeding the plant database"
"$build/tools/plant-seed" --rows 300 --contracts "$run/contracts.json" "$run/plant.db"
# A plant-only project gets registered by the contract download.
sqlite3 "$run/plant.db" "UPDATE cpGongChengKH SET IsVestrel=0 WHERE GCKH_编号='XM100000'"

printf '[Database]\r\nDriver=SQLite3\r\nDbName=plant.db\r\n[Service]\r\nAPIPort=%s\r\nloginId=plant01\r\npassWord=secret\r\n' \
  "$api_port" >"$run/VestrelAutoService.cfg"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

echo "== starting platform-sim on 127.0.0.1:$platform_port and the program on port $api_port"
"$build/tools/platform-sim" --port "$platform_port" --contracts "$run/contracts.json" >"$run/platform-sim.out" 2>&1 &
pids+=($!)
(cd "$run" && XDG_RUNTIME_DIR="$run" exec ./VestrelAutoService) 2>"$run/program.err" &
pids+=($!)
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$api_port") 2>/dev/null; then break; fi
  sleep 0.1
done

api() { curl -s -X POST "http://127.0.0.1:$api_port$1" "${@:2}"; }
received() {
  curl -s "http://127.0.0.1:$platform_port/sim/stats" | sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" | grep . || echo 0
}

echo "== POST /GetToken"
api /GetToken --data "loginId=plant01&passWord=secret"
echo
echo "== POST /GetContractList"
api /GetContractList --data "startDate=2024-01-01" | cut -c1-160
echo " ..."

drain() {
  local op=$1 batch=0
  while [ "$batch" -lt 300 ]; do
    local before after answer said
    before=$(received "$op")
    answer=$(api "/$op")
    after=$(received "$op")
    [ -z "$answer" ] && break
    batch=$((batch + 1))
    # The answer's Msg as text: the JSON escapes its Chinese as \uXXXX.
    said=$(python3 -c 'import json, sys
try:
    a = json.loads(sys.argv[1])
    print("Result %s %s" % (a.get("Result"), a.get("Msg")))
except ValueError:
    print(sys.argv[1])' "$answer")
    echo "$op batch $batch: $((after - before)) rows sent, platform answered $said"
  done
  echo "$op: nothing more due"
}
echo "== draining the three pushes; the platform refuses every pot numbered 7 (a poisoned row)"
curl -s "http://127.0.0.1:$platform_port/sim/poison?op=SynProductionInfo&match=DiskNumber=7" >/dev/null
drain SynProductionInfo
drain SynCheckData
drain SynProductionData

echo "== the pots the platform refused on their own, parked while the rest drained (/system/health)"
curl -s "http://127.0.0.1:$api_port/system/health" | python3 -c '
import json, sys
for push in json.load(sys.stdin)["pushes"]:
    for row in push["parked"]:
        print("%s %s parked %s: %s" % (push["kind"], row["key"], row["time"], row["msg"]))'
echo "== the platform takes them again: released, and the next push reports them"
curl -s "http://127.0.0.1:$platform_port/sim/unpoison" >/dev/null
(cd "$run" && XDG_RUNTIME_DIR="$run" ./VestrelAutoService --release SynProductionInfo all)
drain SynProductionInfo

echo "== what the platform received"
curl -s "http://127.0.0.1:$platform_port/sim/stats"
echo
echo "== what the plant database marked"
sqlite3 "$run/plant.db" <<'SQL'
SELECT 'pot records reported:    ' || count(*) FROM ciGongKongJL WHERE GKJL_ISVESTRELUP=1;
SELECT 'check reports reported:  ' || count(*) FROM CPPressure WHERE TSK_ISUP=2;
SELECT 'samples reported:        ' || count(*) FROM CPPressure_M WHERE IsUpLoad=1;
SELECT 'projects registered:     ' || count(*) FROM cpGongChengKH WHERE IsVestrel=1;
SQL

cleanup
pids=()
echo "== the log's last lines ($run/logs)"
tail -n 12 "$run/logs/VestrelAutoService.00.dmvcframework.log"
