#!/usr/bin/env bash
# The cost of the audit trail: "UID" calls, each updating one row of the
# 100,000-row table BENCH_ROWS by a random key, at 16 connections (wrk, 2
# threads), against the server as deployed (embedded database beside the
# program) with VESK95_AUDIT=off and with VESK95_AUDIT=on (each change then
# also sets its transaction's context and writes its audit record before the
# commit). Both run on the same database in the same script run, alternating,
# BENCH_ROUNDS times; the best of each is compared (target: on / off >= 0.85).
#
#   bench/audit.sh     # BENCH_SECONDS (10), BENCH_ROUNDS (2), BUILD (build/e2e-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
ROUNDS="${BENCH_ROUNDS:-2}"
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
best_off=0 best_on=0
for round in $(seq 1 "$ROUNDS"); do
  off=$(run off)
  on=$(run on)
  echo "round $round: off $off/s, on $on/s"
  best_off=$(awk -v a="$best_off" -v b="$off" 'BEGIN { print (b > a ? b : a) }')
  best_on=$(awk -v a="$best_on" -v b="$on" 'BEGIN { print (b > a ? b : a) }')
done
records=$(echo "select count(*) from VESK95_AUDIT_LOG;" | isql-fb -q -ch UTF8 -user SYSDBA "$APP_DB" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
echo "UID at 16 connections: off $best_off/s, on $best_on/s (best of $ROUNDS); audit records written: $records"
awk -v a="$best_on" -v b="$best_off" 'BEGIN { printf "ratio on/off: %.3f (target >= 0.85)\n", a / b }'
echo "load: $(uptime)"
