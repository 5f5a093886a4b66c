#!/usr/bin/env bash
# One benchmark report from one run on this machine: every figure beside its reference.
#   local API      req/s and p99 of POST /SynOnLine against minimal_server (the same upstream POST
#                  and nothing else), the round of three with the median ratio: aim >= 0.95x the
#                  req/s, p99 <= 1.2x; and the CPU each spent per request in that round (every
#                  process on two cores where more are seen: api_bench.sh's BENCH_CORES)
#   drain cost     one production-info call with 1 000 and with 100 000 due rows: aim within 1.3x
#   history        one call of each push, 300 due, behind 100 000 and 500 000 rows reported in the
#                  window against none: aim within 1.2x; and behind 18 000 pots never due
#   drain rate     rows/s of --drain pushing a backlog of ~20 000 due pot records to empty, and over
#                  its first and its last thousand rows; on the seeded plant (its never-due pots
#                  among the due ones) and on a copy whose never-due pots are reported history
#                  instead: aim last >= 0.8x first there
#   start          process start to the local API accepting, with the SQLite plant: aim <= 100 ms
#   memory         resident idle (aim <= 12 MB) and with 200 keep-alive connections (aim <= 60 MB)
#   schedule       what a scheduled round costs with nothing due (a backlog count per kind), set
#                  beside a batch of the drain
#   journal        what journaling adds to each batch of the drain (aim <= 5 % of its time), and a
#                  key lookup (--journal) over a year of a busy plant, 1 000 000 journaled rows
#                  made by journal-seed (aim <= 1 s); and the memory of 100 clients asking
#                  /system/journal?limit=1000 over that journal at once and reading slowly (aim
#                  <= 50 MB above idle)
# Needs ports 8125, 7401, 7402 and 7403 free. Usage: bench/report.sh [SECONDS per API round, default 10]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
build="$root/build/bench"
echo "building (Release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target VestrelAutoService platform-sim plant-seed journal-seed minimal_server drain_bench >/dev/null

run="$build/report-run"
rm -rf "$run" && mkdir -p "$run"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
wait_port() { for _ in $(seq 1 1000); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.01; done; return 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
ms_of() {  # wrk latency text (e.g. 1.23ms, 850.00us, 1.02s) -> milliseconds
  awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /ms$/) v += 0; else if (t ~ /s$/) v *= 1000; printf "%.2f", v }'
}

echo "local API (wrk, ${seconds} s per round) ..."
api_out="$run/api.txt"
"$root/bench/api_bench.sh" "$seconds" >"$api_out" 2>&1
# The round whose ratio is the median of the three: wrk, the stand-in and the server share the
# cores, and a burst of other work in one side's ten seconds moves a single round's ratio by 0.1.
round=$(grep '^round [0-9]:' "$api_out" |
  awk '{ for (i = 1; i < NF; i++) if ($i == "ratio") { r = $(i + 1); sub(/;$/, "", r); print r "|" $0 } }' |
  sort -n | sed -n '2s/^[^|]*|//p')
api_ratios=$(grep -o 'ratio [0-9.]*' "$api_out" | awk '{ printf "%s%s", sep, $2; sep = ", " }')
prog_rps=$(sed -n 's/.*program \([0-9.]*\) req\/s (p99 \([^)]*\)).*/\1/p' <<<"$round")
prog_p99=$(sed -n 's/.*program [0-9.]* req\/s (p99 \([^)]*\)).*/\1/p' <<<"$round")
min_rps=$(sed -n 's/.*minimal \([0-9.]*\) req\/s.*/\1/p' <<<"$round")
min_p99=$(sed -n 's/.*minimal [0-9.]* req\/s (p99 \([^)]*\)).*/\1/p' <<<"$round")
prog_cpu=$(sed -n 's/.*CPU per request: program \([0-9.]*\) us.*/\1/p' <<<"$round")
min_cpu=$(sed -n 's/.*CPU per request: program [0-9.]* us, minimal \([0-9.]*\) us.*/\1/p' <<<"$round")
api_cores=$(sed -n 's/^every process held to cores //p' "$api_out")
idle_rss=$(sed -n 's/^program idle: //p' "$api_out")
loaded_rss=$(sed -n 's/^program with 200 keep-alive connections: //p' "$api_out")

echo "drain cost per call (Google Benchmark) ..."
# Five rounds of each, their median: one round of a call of a few milliseconds now and then takes
# a third more (seen on either side of a ratio), which one round would read as a slope. The rounds
# of all benchmarks are run interleaved in a random order, so a slow spell of the machine falls on
# every benchmark alike rather than on all five rounds of one.
"$build/bench/drain_bench" --benchmark_format=csv --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  >"$run/drain.csv" 2>/dev/null
cost_1k=$(awk -F, '/BM_SynProductionInfo\/1000\/.*_median/ {printf "%.2f", $3}' "$run/drain.csv")
cost_100k=$(awk -F, '/BM_SynProductionInfo\/100000\/.*_median/ {printf "%.2f", $3}' "$run/drain.csv")
journal_ms=$(awk -F, '/BM_JournalBatch.*_median/ {printf "%.3f", $3}' "$run/drain.csv")
idle_round_ms=$(awk -F, '/BM_IdleRound\/100000.*_median/ {printf "%.2f", $3}' "$run/drain.csv")
drain_http_ms=$(awk -F, '/BM_DrainOverTls\/0\/.*_median/ {printf "%.0f", $3}' "$run/drain.csv")
drain_https_ms=$(awk -F, '/BM_DrainOverTls\/1\/.*_median/ {printf "%.0f", $3}' "$run/drain.csv")
push_ms() {
  awk -F, -v name="\"BM_Push/$1/$2/$3/" 'index($1, name) == 1 && $1 ~ /_median"$/ {printf "%.2f", $3}' "$run/drain.csv"
}

echo "seeding ~20 000 due pot records and draining them ..."
"$build/tools/plant-seed" --rows 43000 "$run/plant.db" >"$run/seed.txt"
due=$(sed -n 's/.* \([0-9]*\) pot records due.*/\1/p' "$run/seed.txt")
cp "$build/src/VestrelAutoService" "$run/"
printf '[Database]\r\nDriver=SQLite3\r\nDbName=plant.db\r\n[Service]\r\nAPIPort=7401\r\nloginId=plant01\r\npassWord=secret\r\n' \
  >"$run/VestrelAutoService.cfg"
# The same backlog behind reported history alone: a copy of the seeded plant in which the pots the
# drain leaves (never due) are reported ones, so what slows its later calls could only be the rows
# the earlier calls marked.
mkdir -p "$run/history"
cp "$run/plant.db" "$run/VestrelAutoService.cfg" "$run/VestrelAutoService" "$run/history/"
"$build/tools/platform-sim" --port 8125 --token-lifetime 86400 >/dev/null 2>&1 &
pids+=($!)
wait_port 8125
started=$(now_ms)
(cd "$run" && XDG_RUNTIME_DIR="$run" exec ./VestrelAutoService) &
program=$!
pids+=($program)
wait_port 7401
start_ms=$(( $(now_ms) - started ))
# The drain: --drain beside the running program, as an operator runs it. Prints "rows calls
# seconds rate first_rate last_rate"; the progress lines end in the seconds since the drain began,
# and the rates of the first and the last 20 batches (a thousand rows each) come from them.
drain() {
  if ! (cd "$1" && ./VestrelAutoService --drain SynProductionInfo) >"$1/drain.txt" 2>&1; then
    echo "--drain in $1 failed: see $1/drain.txt" >&2
    exit 1
  fi
  local summary sent calls secs rate rates
  summary=$(grep '^SynProductionInfo: drained' "$1/drain.txt" || true)
  sent=$(sed -n 's/.*drained, \([0-9]*\) rows in \([0-9]*\) batches, \([0-9.]*\) s/\1/p' <<<"$summary")
  calls=$(sed -n 's/.*drained, \([0-9]*\) rows in \([0-9]*\) batches, \([0-9.]*\) s/\2/p' <<<"$summary")
  secs=$(sed -n 's/.*drained, \([0-9]*\) rows in \([0-9]*\) batches, \([0-9.]*\) s/\3/p' <<<"$summary")
  rate=$(awk -v r="${sent:-0}" -v s="${secs:-0}" 'BEGIN { if (s == 0) print "-"; else printf "%.0f", r / s }')
  rates=$(sed -n 's/^SynProductionInfo: batch \([0-9]*\): 50 rows sent.*, \([0-9.]*\) s$/\1 \2/p' "$1/drain.txt" |
    awk '{ t[$1] = $2; n = $1 }
      END { if (n < 40) { print "- -"; exit }
            printf "%.0f %.0f\n", 1000 / t[20], 1000 / (t[n] - t[n - 20]) }')
  echo "${sent:-0} ${calls:-0} ${secs:-0} $rate $rates"
}
read -r sent calls drain_s rate first_rate last_rate < <(drain "$run")
# The history copy: the pots this drain left unflagged (never due) become reported rows.
sqlite3 -cmd ".timeout 5000" "$run/history/plant.db" "ATTACH '$run/plant.db' AS drained;
  UPDATE ciGongKongJL SET GKJL_ISVESTRELUP=1 WHERE (GKJL_FID, GKJL_PNO) IN
    (SELECT GKJL_FID, GKJL_PNO FROM drained.ciGongKongJL WHERE ifnull(GKJL_ISVESTRELUP,0)=0);"
read -r h_sent h_calls h_secs h_rate h_first h_last < <(drain "$run/history")

echo "journal lookup over a year of a busy plant ..."
mkdir -p "$run/lookup"
cp "$build/src/VestrelAutoService" "$run/lookup/"
key=$("$build/tools/journal-seed" --rows 1000000 --days 365 "$run/lookup/journal" | sed -n 's/.*a key: //p')
looked=$(now_ms)
(cd "$run/lookup" && ./VestrelAutoService --journal "$key") >"$run/lookup.txt" 2>&1
lookup_ms=$(( $(now_ms) - looked ))
grep -q " batch " "$run/lookup.txt" || lookup_ms="not found"
"$build/tools/plant-seed" --rows 10 "$run/lookup/plant.db" >/dev/null
journal_memory=$(python3 "$root/bench/journal_memory.py" "$run/lookup" 7403 100 20)
# The slowest readers seen in the field: 1 KB every half second through a 4 KB receive buffer.
journal_trickle=$(python3 "$root/bench/journal_memory.py" "$run/lookup" 7404 100 60 1000 1024 0.5 4096)
batch_ms=$(awk -v s="${drain_s:-0}" -v c="${calls:-0}" 'BEGIN { if (c == 0) print 0; else printf "%.2f", 1000 * s / c }')

printf '\n%-44s %-22s %-22s %s\n' "figure" "program" "reference" "aim"
printf '%-44s %-22s %-22s %s\n' "local API req/s, POST /SynOnLine" "$prog_rps" "$min_rps (minimal)" \
  "ratio $(ratio "$prog_rps" "$min_rps") >= 0.95 (median of rounds $api_ratios${api_cores:+; every process on cores $api_cores})"
printf '%-44s %-22s %-22s %s\n' "local API p99" "$prog_p99" "$min_p99 (minimal)" \
  "ratio $(ratio "$(ms_of "$prog_p99")" "$(ms_of "$min_p99")") <= 1.2"
printf '%-44s %-22s %-22s %s\n' "local API CPU per request (that round)" "$prog_cpu us" "$min_cpu us (minimal)" \
  "ratio $(ratio "$min_cpu" "$prog_cpu") (the minimal's share of the program's)"
printf '%-44s %-22s %-22s %s\n' "drain cost per call, 100 000 vs 1 000 due" "${cost_100k} ms" "${cost_1k} ms" \
  "ratio $(ratio "$cost_100k" "$cost_1k") <= 1.3"
for kind in 0 1 2; do
  name=$(echo SynProductionInfo SynCheckData SynProductionData | cut -d' ' -f$((kind + 1)))
  none=$(push_ms $kind 0 0)
  for reported in 100000 500000; do
    printf '%-44s %-22s %-22s %s\n' "$name call, $reported reported vs none" "$(push_ms $kind $reported 0) ms" \
      "$none ms" "ratio $(ratio "$(push_ms $kind $reported 0)" "$none") <= 1.2"
  done
done
printf '%-44s %-22s %-22s %s\n' "SynProductionInfo call, 18 000 never due first" "$(push_ms 0 0 18000) ms" \
  "$(push_ms 0 0 0) ms" "what rows never due cost (README)"
printf '%-44s %-22s %-22s %s\n' "drain rate (--drain), $due due pot records" "$rate rows/s" "$sent rows, $calls calls" \
  "in $drain_s s"
printf '%-44s %-22s %-22s %s\n' "drain rate, last vs first 1 000 rows" "$last_rate rows/s" "$first_rate rows/s" \
  "ratio $(ratio "$last_rate" "$first_rate") (never-due pots, below)"
# What the last calls pass over: the unflagged pots left once the drain is done, never due (a
# project not registered or without a contract, an order without a production number, a grade never
# reported, a pot past the window), spread in time among the due ones.
never_due=$(sqlite3 -cmd ".timeout 5000" "$run/plant.db" "SELECT count(*) FROM ciGongKongJL WHERE ifnull(GKJL_ISVESTRELUP,0)=0")
printf '%-44s %-22s %-22s %s\n' "pots never due, among the drained ones" "$never_due" "" \
  "each later call passes over those before it (README)"
printf '%-44s %-22s %-22s %s\n' "the same drain, those pots reported instead" "$h_rate rows/s" \
  "$h_sent rows, $h_calls calls" "in $h_secs s"
printf '%-44s %-22s %-22s %s\n' "  its last vs first 1 000 rows" "$h_last rows/s" "$h_first rows/s" \
  "ratio $(ratio "$h_last" "$h_first") >= 0.8"
printf '%-44s %-22s %-22s %s\n' "drain of 1 000 pots 50 ms away, https" "${drain_https_ms} ms" "${drain_http_ms} ms (http)" \
  "ratio $(ratio "$drain_https_ms" "$drain_http_ms") <= 1.3"
printf '%-44s %-22s %-22s %s\n' "journal per batch, of a drain batch" "$journal_ms ms" "$batch_ms ms" \
  "share $(awk -v a="$journal_ms" -v b="$batch_ms" 'BEGIN { if (b == 0) print "-"; else printf "%.1f %%", 100 * a / b }') <= 5 %"
printf '%-44s %-22s %-22s %s\n' "scheduled round, nothing due (3 counts)" "$idle_round_ms ms" "$batch_ms ms" \
  "behind 100 000 reported rows of each kind; a drain batch beside it"
printf '%-44s %-22s %-22s %s\n' "journal key lookup, 1 000 000 rows" "$lookup_ms ms" "" "<= 1000 ms"
printf '%-44s %-22s %-22s %s\n' "100 slow journal queries (limit=1000)" \
  "$(sed -n 's/.*above idle \([0-9.]*\) MB.*/\1 MB above idle/p' <<<"$journal_memory")" "" \
  "<= 50 MB ($journal_memory)"
printf '%-44s %-22s %-22s %s\n' "100 trickling journal readers (1 KB / 0.5 s)" \
  "$(sed -n 's/.*above idle \([0-9.]*\) MB.*/\1 MB above idle/p' <<<"$journal_trickle")" "" \
  "<= 60 MB ($journal_trickle)"
printf '%-44s %-22s %-22s %s\n' "start to listening (SQLite plant)" "$start_ms ms" "" "<= 100 ms"
printf '%-44s %-22s %-22s %s\n' "resident memory idle" "$idle_rss" "" "<= 12 MB"
printf '%-44s %-22s %-22s %s\n' "resident memory, 200 keep-alive connections" "$loaded_rss" "" "<= 60 MB"
