#!/usr/bin/env bash
# The cost of the audit trail: "UID" calls, each updating one row of the
# 100,000-row table BENCH_ROWS by a random key, at 16 connections (wrk, 2
# threads), against the server as deployed (embedded database beside the
# program) with VESK95_AUDIT=off and with VESK95_AUDIT=on (each change then
# also sets its transaction's context and writes its audit record before the
# commit). Both run on the same database in the same script run, alternating,
# BENCH_ROUNDS times. Printed: each round's pair and its ratio, the median of
# the rounds' ratios (each pair ran back to back, under the same load) and the
# ratio of the best of each (target: on / off >= 0.85).
#
#   bench/audit.sh     # BENCH_SECONDS (10), BENCH_ROUNDS (3), BUILD (build/e2e-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
ROUNDS="${BENCH_ROUNDS:-3}"
ROWS=100000

bench_install wrk firebird3.0-utils
bench_build vesk95-server bench_body

BENCH_TMP=$(mktemp -d /tmp/vesk95-audit.XXXXXX)
trap bench_cleanup EXIT

bench_rows_db "$BENCH_TMP/app" "$ROWS"
isql-fb -q -ch UTF8 -user SYSDBA -i scripts/audit.sql "$APP_DB"
"$BUILD/bench/bench_body" uid-update > "$BENCH_TMP/uid_body"

# Requests/sec of one run with VESK95_AUDIT=$1.
run() {
  local port
  port=$(bench_free_port)
  export VESK95_AUDIT=$1
  bench_start_server "$BENCH_TMP/app" "$port"
  bench_wrk 16 "$SECONDS_PER_RUN" bench/uid_update.lua "http://127.0.0.1:$port/biolife" \
    "$BENCH_TMP/uid_body" "$ROWS"
  bench_stop "$SERVER_PID"
  unset VESK95_AUDIT
}

echo "load: $(uptime)"
best_off=0 best_on=0 ratios=()
for round in $(seq 1 "$ROUNDS"); do
  off=$(run off)
  on=$(run on)
  ratio=$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  echo "round $round: off $off/s, on $on/s, on/off $ratio"
  best_off=$(awk -v a="$best_off" -v b="$off" 'BEGIN { print (b > a ? b : a) }')
  best_on=$(awk -v a="$best_on" -v b="$on" 'BEGIN { print (b > a ? b : a) }')
done
records=$(echo "select outcome, count(*) from VESK95_AUDIT_LOG group by outcome;" |
  isql-fb -q -ch UTF8 -user SYSDBA "$APP_DB" | awk 'NF == 2 && $2 ~ /^[0-9]+$/ {printf "%s %s ", $1, $2}')
echo "UID at 16 connections: off $best_off/s, on $best_on/s (best of $ROUNDS); audit records by outcome: $records"
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { print (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2) }')
echo "ratio on/off: median of the rounds $median, best of each $(awk -v a="$best_on" -v b="$best_off" 'BEGIN { printf "%.3f", a / b }') (target >= 0.85)"
echo "load: $(uptime)"
