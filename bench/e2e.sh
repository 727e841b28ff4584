#!/usr/bin/env bash
# End to end: the server as deployed by default (embedded database beside the
# program) against a two-tier client on the raw Firebird OO API talking to the
# Firebird server on 127.0.0.1:3050 over TCP, both holding the same 100,000-row
# table BENCH_ROWS (8 columns):
#   (a) "select" of every row, call to decoded dataset, against prepare + fetch +
#       decode of the same rows straight from the Firebird server (best and median
#       of BENCH_REPS runs each);
#   (b) single-row select by random key at 16 connections (wrk, 2 threads) against
#       16 threads with a prepared statement each, BENCH_SECONDS each (the direct
#       threads once in one transaction each, once with a transaction per call);
#   (c) peak RSS of the server (VmHWM) after (a) against the size of the result's code.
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
PORT=$(bench_free_port)
bench_start_server "$BENCH_TMP/app" "$PORT"
bench_stop "$SERVER_PID"
APP_DB="$BENCH_TMP/app/DATA/MORVA.FDB"
cat > "$BENCH_TMP/bench_rows.sql" <<SQL
CREATE TABLE BENCH_ROWS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE CHAR(10),
  AMOUNT NUMERIC(15,2), RATE DOUBLE PRECISION, BORN DATE, STAMP TIMESTAMP, QTY BIGINT);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < $ROWS) DO BEGIN
    INSERT INTO BENCH_ROWS VALUES (:I, 'Tài sản số ' || :I, 'MA' || MOD(:I, 1000), :I * 1.25,
      :I / 7.0, DATEADD(MOD(:I, 20000) DAY TO DATE '1970-01-01'),
      DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 08:00:00'), :I * 1000003);
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
isql-fb -q -ch UTF8 -user SYSDBA -i "$BENCH_TMP/bench_rows.sql" "$APP_DB"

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
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$SERVER_PID/status"; }
echo "server VmHWM before (a): $(hwm) kB"

# (a)
OURS=$(timeout 600 "$BUILD/bench/e2e_bench" select-ours "$URL" "$REPS")
HWM_KB=$(hwm)
DIRECT=$(timeout 600 "$BUILD/bench/e2e_bench" select-direct "$DIRECT_DB" "$REPS")
printf '%s\n%s\n' "$OURS" "$DIRECT"
val() { awk -v k="$1:" '$1 == k {print $2}' <<<"$OURS
$DIRECT"; }
awk -v a="$(val ours_select_median_ms)" -v b="$(val direct_select_median_ms)" \
  'BEGIN { printf "(a) select %d rows: ours/direct (median) = %.2f (target <= 1.00)\n", '"$ROWS"', a / b }'

# (c)
awk -v h="$HWM_KB" -v c="$(val ours_code_bytes)" -v w="$(val ours_wire_bytes)" \
  'BEGIN { printf "(c) server VmHWM after (a): %d kB; / code size (%d B) = %.2f; / wire size (%d B) = %.2f\n", h, c, h * 1024 / c, w, h * 1024 / w }'

# (b)
"$BUILD/bench/bench_body" pk-select > "$BENCH_TMP/pk_body"
OURS_PK=$(bench_wrk 16 "$SECONDS_PER_RUN" bench/pk_select.lua "$URL" "$BENCH_TMP/pk_body" "$ROWS")
DIRECT_PK=$(timeout $((SECONDS_PER_RUN + 120)) "$BUILD/bench/e2e_bench" pk-direct "$DIRECT_DB" 16 "$SECONDS_PER_RUN" |
  awk '$1 == "direct_pk_rps:" {print $2}')
DIRECT_PK_TX=$(timeout $((SECONDS_PER_RUN + 120)) "$BUILD/bench/e2e_bench" pk-direct "$DIRECT_DB" 16 "$SECONDS_PER_RUN" tx-per-call |
  awk '$1 == "direct_pk_txcall_rps:" {print $2}')
echo "(b) select by key, 16 connections: ours $OURS_PK req/s, direct $DIRECT_PK req/s"
awk -v a="$OURS_PK" -v b="$DIRECT_PK" 'BEGIN { printf "(b) ours/direct = %.2f (target >= 1.00)\n", a / b }'
echo "(b') direct with a read-write transaction started and committed per call, as the server does: $DIRECT_PK_TX req/s"
echo "after: $(uptime | sed 's/.*load average/load average/')"
