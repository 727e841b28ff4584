#!/usr/bin/env bash
# Soak and memory runs of the server as deployed by default: a Release build,
# started in its own folder, serving the embedded demo database it creates there.
#
#   bench/soak.sh [MODE...]     modes, in order (default: mixed select-getid memory)
#     mixed         SOAK_CLIENTS clients of mixed calls (Logon2, select, getid, UID,
#                   ExecProc, runsql) for SOAK_SECONDS: calls/s, p50/p99 per function,
#                   errors, and the server's RSS, threads and open descriptors before
#                   and after the load
#     select-getid  16 connections calling select and 16 calling getid at once for
#                   SOAK_SECONDS: each function's calls/s and their ratio
#     memory        a body at the 64 MiB body limit (one text value) and a 60 MB body of
#                   20 million values (one array): the server's peak RSS (VmHWM) during
#                   each and its RSS after, against idle
#
#   SOAK_CLIENTS (16), SOAK_SECONDS (60), BUILD (build/e2e-bench)
#
# Each mode starts a fresh server and stops it at the end; only 127.0.0.1 is loaded.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

CLIENTS="${SOAK_CLIENTS:-16}"
SECONDS_PER_RUN="${SOAK_SECONDS:-60}"
MODES=("$@")
[ ${#MODES[@]} -eq 0 ] && MODES=(mixed select-getid memory)
for mode in "${MODES[@]}"; do
  case "$mode" in mixed|select-getid|memory) ;; *) echo "unknown mode: $mode" >&2; exit 2 ;; esac
done

bench_build vesk95-server vesk95-call soak_client
BENCH_TMP=$(mktemp -d /tmp/vesk95-soak.XXXXXX)
trap bench_cleanup EXIT

# One line of the server's figures: resident and peak memory, threads, open descriptors.
server_figures() {
  local status="/proc/$SERVER_PID/status"
  printf '%-24s VmRSS %8s kB   VmHWM %8s kB   threads %4s   open fds %4s\n' "$1" \
    "$(awk '/^VmRSS/ {print $2}' "$status")" "$(awk '/^VmHWM/ {print $2}' "$status")" \
    "$(awk '/^Threads/ {print $2}' "$status")" "$(ls "/proc/$SERVER_PID/fd" | wc -l)"
}

# A fresh server in its own folder, its pool opened by one call.
start_fresh_server() {
  local app="$BENCH_TMP/app-$1"
  PORT=$(bench_free_port)
  bench_start_server "$app" "$PORT"
  URL="http://127.0.0.1:$PORT/biolife"
  "$BUILD/tools/vesk95-call" --url "$URL" getid seqname=GEN_TAISAN >/dev/null
}

post_body() {
  curl -s -H "Content-Type:" -o /dev/null -w 'HTTP %{http_code}, %{size_download} bytes answered in %{time_total} s' \
    --data-binary "@$1" "$URL"
}

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
for mode in "${MODES[@]}"; do
  case "$mode" in
    mixed)
      echo "== mixed calls: $CLIENTS keep-alive clients, $SECONDS_PER_RUN s"
      start_fresh_server mixed
      server_figures "before the load:"
      "$BUILD/bench/soak_client" mixed "$URL" "$CLIENTS" "$SECONDS_PER_RUN" || echo "(some calls failed)"
      server_figures "after the load:"
      bench_stop "$SERVER_PID"
      ;;
    select-getid)
      echo "== 16 connections calling select and 16 calling getid, $SECONDS_PER_RUN s"
      start_fresh_server select-getid
      server_figures "before the load:"
      "$BUILD/bench/soak_client" select-getid "$URL" 16 "$SECONDS_PER_RUN" || echo "(some calls failed)"
      server_figures "after the load:"
      bench_stop "$SERVER_PID"
      ;;
    memory)
      echo "== memory: a body at the limit and a body of 20 million values"
      # T=<len>"<len bytes>"; — one text value, 64 MiB in all.
      python3 - "$BENCH_TMP/limit.body" <<'PY'
import sys
total = 64 * 1024 * 1024
n = total - 13  # T= + 8 digits + 2 quotes + ;
with open(sys.argv[1], "wb") as f:
    f.write(b"T=%d\"" % n)
    chunk = b"abcdefghijklmnopqrstuvwxyz012345" * 32768
    left = n
    while left:
        f.write(chunk[:min(left, len(chunk))])
        left -= min(left, len(chunk))
    f.write(b"\";")
PY
      # AR=20000000; then 20 million three-byte values: zero integers, nulls, false.
      python3 - "$BENCH_TMP/values.body" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"AR=20000000;")
    block = b"I=;X=;B=;I=;" * 25000
    for _ in range(20000000 // 100000):
        f.write(block)
PY
      start_fresh_server memory
      server_figures "idle:"
      for body in limit values; do
        echo 5 > "/proc/$SERVER_PID/clear_refs"  # restarts the peak (VmHWM) from the current RSS
        echo "$body body, $(stat -c %s "$BENCH_TMP/$body.body") bytes: $(post_body "$BENCH_TMP/$body.body")"
        server_figures "  after it (VmHWM = peak):"
      done
      bench_stop "$SERVER_PID"
      ;;
  esac
done
echo "after: $(uptime | sed 's/.*load average/load average/')"
