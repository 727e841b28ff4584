#!/usr/bin/env bash
# End to end: the server as deployed by default (embedded database beside the
# program) against a two-tier client on the raw Firebird OO API talking to the
# Firebird server on 127.0.0.1:3050 over TCP, both holding the same 100,000-row
# table BENCH_ROWS (8 columns):
#   (a) "select" of every row, call to decoded dataset, against prepare + fetch +
#       decode of the same rows straight from the Firebird server (best and median
#       of BENCH_REPS runs each);
#   (b) single-row select by random key at 16 connections (wrk, 2 threads) against
#       16 threads with a prepared statement each, BENCH_SECONDS each; the ratio is
#       taken against the direct threads with a transaction per call, as the server
#       runs each request (the same threads in one transaction each are printed too);
#   (c) the server's memory during (a): (peak RSS - idle RSS) / the result's code
#       size, idle being VmRSS just before (a) and peak VmHWM after it (the peak is
#       reset before (a)). Before that an aggregate reads the table into the
#       engine's page cache, and what that first read cost is printed too. Then a
#       warm figure for information: after (a) the peak is reset again, idle is
#       VmRSS then, and one more select is measured.
#
#   bench/e2e.sh     # BENCH_SECONDS (10), BENCH_REPS (5), BUILD (build/e2e-bench),
#                    # VESK95_DB_PASSWORD (SYSDBA password of the Firebird server, "masterkey")
#
# The Firebird server is started (SYSDBA password set first) only when nothing
# listens on port 3050, and then stopped again at exit.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
REPS="${BENCH_REPS:-5}"
ROWS=100000
export VESK95_DB_PASSWORD="${VESK95_DB_PASSWORD:-masterkey}"
FB_INIT=/etc/init.d/firebird3.0
FB_SECURITY=/var/lib/firebird/3.0/system/security3.fdb
FB_STARTED=0

bench_install wrk firebird3.0-server firebird3.0-utils
bench_build vesk95-server vesk95-call bench_body e2e_bench

BENCH_TMP=$(mktemp -d /tmp/vesk95-e2e.XXXXXX)
chmod 755 "$BENCH_TMP"
e2e_cleanup() {
  bench_cleanup
  [ "$FB_STARTED" = 1 ] && { $SUDO "$FB_INIT" stop >/dev/null 2>&1 || true; }
  return 0
}
trap e2e_cleanup EXIT

fb_listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }
# The test suite stops, restarts and stops the same Firebird server: a run beside it breaks both.
if pgrep -f 'scripts/test' >/dev/null; then
  echo "warning: scripts/test is running; it restarts the Firebird server this run uses" >&2
fi

# 1. The deployed server makes its demo database; the bench table goes into it.
bench_rows_db "$BENCH_TMP/app" "$ROWS"

# 2. The same file for the Firebird server.
mkdir -p "$BENCH_TMP/fb"
cp "$APP_DB" "$BENCH_TMP/fb/BENCH.FDB"
$SUDO chown -R firebird:firebird "$BENCH_TMP/fb"
DIRECT_DB="127.0.0.1:$BENCH_TMP/fb/BENCH.FDB"
if ! fb_listening; then
  $SUDO "$FB_INIT" stop >/dev/null 2>&1 || true
  printf "create or alter user SYSDBA password '%s';\ncommit;\n" "${VESK95_DB_PASSWORD//\'/\'\'}" |
    $SUDO isql-fb -q -user SYSDBA "$FB_SECURITY"
  $SUDO "$FB_INIT" start >/dev/null
  FB_STARTED=1
  bench_wait_port 3050 20
fi

# 3. The deployed server again, now serving the bench table.
PORT=$(bench_free_port)
bench_start_server "$BENCH_TMP/app" "$PORT"
URL="http://127.0.0.1:$PORT/biolife"
"$BUILD/tools/vesk95-call" --url "$URL" select \
  "table=select ID, NAME, CODE, AMOUNT, RATE, BORN, STAMP, QTY from BENCH_ROWS where ID = :ID" \
  "qpara[]=ID:integer=4242" | grep -q '(1 row)' || { echo "the single-row select does not answer one row" >&2; exit 1; }

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$SERVER_PID/status"; }
# Writing 5 to clear_refs sets the peak (VmHWM) back to the current RSS.
reset_peak() { echo 5 > "/proc/$SERVER_PID/clear_refs" 2>/dev/null || $SUDO sh -c "echo 5 > /proc/$SERVER_PID/clear_refs"; }

# (a), with the server's memory for (c). First the table's pages are read into the
# engine's page cache by an aggregate (one row back), so that (c) measures what the
# result costs; what the first read of the table costs is printed beside it.
COLD_IDLE_KB=$(status_kb VmRSS)
reset_peak
"$BUILD/tools/vesk95-call" --url "$URL" select \
  "table=select count(*) N, max(NAME) A, max(CODE) B, sum(AMOUNT) C, max(RATE) D, max(BORN) E, max(STAMP) F, sum(QTY) G from BENCH_ROWS" |
  grep -q '(1 row)' || { echo "the aggregate over the bench table does not answer one row" >&2; exit 1; }
CACHE_KB=$(( $(status_kb VmHWM) - COLD_IDLE_KB ))
IDLE_KB=$(status_kb VmRSS)
reset_peak
OURS=$(timeout 600 "$BUILD/bench/e2e_bench" select-ours "$URL" "$REPS")
PEAK_KB=$(status_kb VmHWM)
reset_peak
WARM_IDLE_KB=$(status_kb VmRSS)
timeout 600 "$BUILD/bench/e2e_bench" select-ours "$URL" 1 >/dev/null
WARM_PEAK_KB=$(status_kb VmHWM)
DIRECT=$(timeout 600 "$BUILD/bench/e2e_bench" select-direct "$DIRECT_DB" "$REPS")
printf '%s\n%s\n' "$OURS" "$DIRECT"
val() { awk -v k="$1:" '$1 == k {print $2}' <<<"$OURS
$DIRECT"; }
awk -v a="$(val ours_select_median_ms)" -v b="$(val direct_select_median_ms)" \
  'BEGIN { printf "(a) select %d rows: ours/direct (median) = %.2f (target <= 1.00)\n", '"$ROWS"', a / b }'

# (c)
CODE=$(val ours_code_bytes)
awk -v i="$IDLE_KB" -v p="$PEAK_KB" -v c="$CODE" -v w="$(val ours_wire_bytes)" 'BEGIN {
  printf "(c) server memory during (a): idle VmRSS %d kB, peak VmHWM %d kB; (peak - idle) / code size (%d B) = %.2f (target <= 1.50); / wire size (%d B) = %.2f\n",
    i, p, c, (p - i) * 1024 / c, w, (p - i) * 1024 / w }'
awk -v i="$COLD_IDLE_KB" -v k="$CACHE_KB" -v p="$PEAK_KB" -v c="$CODE" 'BEGIN {
  printf "(c, first read, information) the aggregate that first read the table raised the peak by %d kB (the engine'"'"'s page cache); from the idle server before it: (peak - idle) / code size = %.2f\n",
    k, (p - i) * 1024 / c }'
awk -v i="$WARM_IDLE_KB" -v p="$WARM_PEAK_KB" -v c="$CODE" 'BEGIN {
  printf "(c, warm, information) one more select after (a), peak reset: idle VmRSS %d kB (holds what the allocator kept from (a)), peak %d kB; (peak - idle) / code size = %.2f\n",
    i, p, (p - i) * 1024 / c }'

# (b)
"$BUILD/bench/bench_body" pk-select > "$BENCH_TMP/pk_body"
OURS_PK=$(bench_wrk 16 "$SECONDS_PER_RUN" bench/pk_select.lua "$URL" "$BENCH_TMP/pk_body" "$ROWS")
DIRECT_PK_TX=$(timeout $((SECONDS_PER_RUN + 120)) "$BUILD/bench/e2e_bench" pk-direct "$DIRECT_DB" 16 "$SECONDS_PER_RUN" tx-per-call |
  awk '$1 == "direct_pk_txcall_rps:" {print $2}')
DIRECT_PK=$(timeout $((SECONDS_PER_RUN + 120)) "$BUILD/bench/e2e_bench" pk-direct "$DIRECT_DB" 16 "$SECONDS_PER_RUN" |
  awk '$1 == "direct_pk_rps:" {print $2}')
echo "(b) select by key, 16 connections: ours $OURS_PK req/s, direct with a read-write transaction started and committed per call (as the server does) $DIRECT_PK_TX req/s"
awk -v a="$OURS_PK" -v b="$DIRECT_PK_TX" 'BEGIN { printf "(b) ours/direct = %.2f (target >= 1.00)\n", a / b }'
echo "(b, information) direct threads in one transaction each: $DIRECT_PK req/s; ours/that = $(awk -v a="$OURS_PK" -v b="$DIRECT_PK" 'BEGIN { printf "%.2f", a / b }')"
echo "after: $(uptime | sed 's/.*load average/load average/')"
