#!/usr/bin/env bash
# The TLS port against the plain one, on the server as deployed by default
# (embedded database beside the program) with a 10,000-row table BENCH_ROWS:
#   (a) single-row select by random key at 16 keep-alive connections (wrk,
#       2 threads), BENCH_SECONDS each, over https and over http in the same
#       run; the ratio https / http (target >= 0.8);
#   (b) new TLS handshakes per second (openssl s_time, one connection at a
#       time, BENCH_SECONDS): full handshakes, and resumed sessions.
#
#   bench/tls.sh     # BENCH_SECONDS (10), BUILD (build/e2e-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
ROWS=10000

bench_install wrk openssl
bench_build vesk95-server vesk95-call bench_body
BENCH_TMP=$(mktemp -d /tmp/vesk95-tls.XXXXXX)
chmod 755 "$BENCH_TMP"
trap bench_cleanup EXIT

bench_rows_db "$BENCH_TMP/app" "$ROWS"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$BENCH_TMP/tls.key" -out "$BENCH_TMP/tls.crt" 2>/dev/null
chmod 600 "$BENCH_TMP/tls.key"

PORT=$(bench_free_port)
TLS_PORT=$(bench_free_port)
export VESK95_TLS_PORT=$TLS_PORT VESK95_TLS_CERT="$BENCH_TMP/tls.crt" VESK95_TLS_KEY="$BENCH_TMP/tls.key"
bench_start_server "$BENCH_TMP/app" "$PORT"
bench_wait_port "$TLS_PORT" 30
HTTP_URL="http://127.0.0.1:$PORT/biolife"
HTTPS_URL="https://127.0.0.1:$TLS_PORT/biolife"
"$BUILD/tools/vesk95-call" --url "$HTTPS_URL" --cafile "$BENCH_TMP/tls.crt" select \
  "table=select ID from BENCH_ROWS where ID = :ID" "qpara[]=ID:integer=42" | grep -q '(1 row)' ||
  { echo "the select over https does not answer one row" >&2; exit 1; }
echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"

# (a)
"$BUILD/bench/bench_body" pk-select > "$BENCH_TMP/pk_body"
PLAIN=$(bench_wrk 16 "$SECONDS_PER_RUN" bench/pk_select.lua "$HTTP_URL" "$BENCH_TMP/pk_body" "$ROWS")
TLS=$(bench_wrk 16 "$SECONDS_PER_RUN" bench/pk_select.lua "$HTTPS_URL" "$BENCH_TMP/pk_body" "$ROWS")
echo "(a) select by key, 16 keep-alive connections: https $TLS req/s, http $PLAIN req/s"
awk -v a="$TLS" -v b="$PLAIN" 'BEGIN { printf "(a) https/http = %.2f (target >= 0.80)\n", a / b }'

# (b)
handshakes() {
  openssl s_time -connect "127.0.0.1:$TLS_PORT" -time "$SECONDS_PER_RUN" "$@" 2>/dev/null |
    awk '/connections in .* real seconds/ { printf "%.0f", $1 / $4 }'
}
NEW=$(handshakes -new)
REUSED=$(handshakes -reuse)
echo "(b) TLS handshakes per second, one connection at a time: full $NEW, resumed $REUSED"
echo "    (uptime after: $(uptime | sed 's/.*load average/load average/'))"
