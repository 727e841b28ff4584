#!/usr/bin/env bash
# The large select on an emulated office LAN: the server (embedded database, as
# deployed), a Firebird server of its own and both clients run inside a network
# namespace made here, whose loopback is limited to 100 Mbit/s by a token bucket
# (tc tbf). No delay is added: netem is not available in this kernel. Measures,
# for the "select" of the 100,000 rows of BENCH_ROWS (call to decoded dataset,
# median of BENCH_REPS runs), the server against the same rows fetched straight
# from the Firebird server over the OO API,
#   once with the wire uncompressed (the Firebird default; target <= 0.5) and
#   once with WireCompression asked for by the direct attachment (target <= 1.0),
# each comparison on its own line, with the bytes each run moved on the link.
#
#   sudo bench/lan.sh     # root (ip netns, tc); BENCH_REPS (5), BUILD (build/e2e-bench)
#
# The Firebird server used here is a separate instance (own configuration,
# security database, lock folder and port 3050 inside the namespace); the shared
# one on the host's 127.0.0.1:3050 is not touched. At exit (also on failure or
# Ctrl-C) every process in the namespace is stopped and the namespace removed.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

REPS="${BENCH_REPS:-5}"
ROWS=100000
FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_PORT=3050
RATE=100mbit
[[ "$REPS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_REPS must be a count of 1 or more" >&2; exit 2; }

if [ "${1:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/lan.sh needs root (it makes a network namespace and limits its loopback)" >&2
    exit 1
  fi
  bench_install iproute2 firebird3.0-server firebird3.0-utils
  bench_build vesk95-server e2e_bench
  NS="vesk95-lan-$$"
  BENCH_TMP=$(mktemp -d /tmp/vesk95-lan.XXXXXX)
  chmod 755 "$BENCH_TMP"
  # Everything still running in the namespace gets SIGTERM, then SIGKILL 10 s later.
  ns_cleanup() {
    local signal pids
    if ip netns list | awk '{print $1}' | grep -qx "$NS"; then
      for signal in TERM KILL; do
        mapfile -t pids < <(ip netns pids "$NS" 2>/dev/null)
        [ ${#pids[@]} -eq 0 ] && break
        [ "$signal" = KILL ] &&
          echo "still running in $NS 10 s after SIGTERM, killed: $(ps -o comm= -p "$(IFS=,; echo "${pids[*]}")" | tr '\n' ' ')" >&2
        kill -"$signal" "${pids[@]}" 2>/dev/null || true
        for _ in $(seq 1 50); do [ -z "$(ip netns pids "$NS" 2>/dev/null)" ] && break; sleep 0.2; done
      done
      ip netns del "$NS" || echo "could not remove the network namespace $NS" >&2
    fi
    rm -rf "$BENCH_TMP"
    return 0
  }
  trap ns_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ip netns add "$NS"
  ip -n "$NS" link set lo up
  ip netns exec "$NS" tc qdisc add dev lo root tbf rate "$RATE" burst 128kb latency 100ms
  echo "link: loopback of the network namespace $NS, tc tbf rate $RATE burst 128kb latency 100ms;" \
    "no added delay (netem is not available in this kernel)"
  # The same script, run from the same folder, does the work inside the namespace;
  # waiting on it in the background lets Ctrl-C reach the traps above at once.
  ip netns exec "$NS" env BUILD="$BUILD" BENCH_REPS="$REPS" BENCH_TMP="$BENCH_TMP" bash bench/lan.sh --inside &
  wait $!
  exit
fi

# ---- inside the namespace (BENCH_TMP made by the caller) ----
export VESK95_DB_PASSWORD="${VESK95_DB_PASSWORD:-masterkey}"
trap bench_cleanup EXIT
trap 'exit 143' TERM

# Bytes carried by the namespace's loopback so far (each packet counted once).
lo_bytes() { awk '$1 == "lo:" {print $2}' /proc/net/dev; }

# 1. A Firebird server of its own: its root folder links the installed plugins and
#    messages, with a configuration, a security database and a lock folder of its own.
FB_ROOT="$BENCH_TMP/fbroot"
mkdir -p "$FB_ROOT" "$BENCH_TMP/fblock"
for f in plugins intl firebird.msg plugins.conf fbtrace.conf; do ln -s "$FB_LIB/$f" "$FB_ROOT/$f"; done
cat > "$FB_ROOT/firebird.conf" <<CONF
RemoteServicePort = $FB_PORT
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $FB_ROOT/security3.fdb
UdfAccess = None
CONF
cat > "$FB_ROOT/databases.conf" <<CONF
security.db = $FB_ROOT/security3.fdb
{
  RemoteAccess = false
}
CONF
fb_env=(env FIREBIRD="$FB_ROOT" FIREBIRD_LOCK="$BENCH_TMP/fblock")
echo "create database '$FB_ROOT/security3.fdb';" | "${fb_env[@]}" isql-fb -q
"${fb_env[@]}" isql-fb -q -user SYSDBA -i /usr/share/firebird/3.0/security.sql "$FB_ROOT/security3.fdb"
printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "${VESK95_DB_PASSWORD//\'/\'\'}" |
  "${fb_env[@]}" isql-fb -q -user SYSDBA "$FB_ROOT/security3.fdb"
"${fb_env[@]}" /usr/sbin/firebird > "$BENCH_TMP/firebird.out" 2>&1 &
FB_PID=$!
# This Firebird server does not always end on SIGTERM, whether it served clients
# or not; it holds only this run's temporary files, so after a short wait
# SIGKILL ends it.
lan_cleanup() {
  if kill -0 "$FB_PID" 2>/dev/null; then
    kill -TERM "$FB_PID" 2>/dev/null || true
    for _ in $(seq 1 25); do kill -0 "$FB_PID" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$FB_PID" 2>/dev/null && echo "(the namespace's Firebird server did not end within 5 s of SIGTERM; killed)" >&2
    wait "$FB_PID" 2>/dev/null || true
  fi
  bench_cleanup
}
trap lan_cleanup EXIT
bench_wait_port "$FB_PORT" 30 || { cat "$BENCH_TMP/firebird.out" >&2; exit 1; }

# 2. The deployed server's database with the bench table, and a copy for the Firebird server.
bench_rows_db "$BENCH_TMP/app" "$ROWS"
mkdir -p "$BENCH_TMP/fb"
cp "$APP_DB" "$BENCH_TMP/fb/BENCH.FDB"
DIRECT_DB="127.0.0.1/$FB_PORT:$BENCH_TMP/fb/BENCH.FDB"

# 3. The deployed server serving it.
PORT=$(bench_free_port)
bench_start_server "$BENCH_TMP/app" "$PORT"
URL="http://127.0.0.1:$PORT/biolife"

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
# Runs e2e_bench with the arguments after the first; its figures and the link's
# bytes per run go to $BENCH_TMP/<first argument> (run in this shell, not in a
# command substitution, so that a failure or Ctrl-C ends the script).
measured() {
  local name=$1 before out moved
  shift
  before=$(lo_bytes)
  out=$(timeout --foreground 900 "$BUILD/bench/e2e_bench" "$@")
  moved=$(( $(lo_bytes) - before ))
  printf '%s\nlink_bytes_per_run: %s\n' "$out" "$(( moved / REPS ))" > "$BENCH_TMP/$name"
}
measured ours select-ours "$URL" "$REPS"
measured plain select-direct "$DIRECT_DB" "$REPS"
measured packed select-direct "$DIRECT_DB" "$REPS" wire-compression
OURS=$(sed 's/^link_/ours_link_/' "$BENCH_TMP/ours")
PLAIN=$(sed 's/^link_/direct_link_/' "$BENCH_TMP/plain")
PACKED=$(sed 's/^link_/direct_link_/' "$BENCH_TMP/packed")
printf '%s\n' "$OURS"
printf '%s\n' "$PLAIN" | sed 's/^direct_/direct_plain_/'
printf '%s\n' "$PACKED" | sed 's/^direct_/direct_compressed_/'
val() { awk -v k="$2:" '$1 == k {print $2}' <<<"$1"; }
if [ "$(val "$PLAIN" direct_select_wire_compressed)" != FALSE ] ||
   [ "$(val "$PACKED" direct_select_wire_compressed)" != TRUE ]; then
  echo "the Firebird server did not report the wire compression asked for (FALSE, then TRUE)" >&2
  exit 1
fi
ratio() {
  awk -v a="$(val "$OURS" ours_select_median_ms)" -v b="$(val "$2" direct_select_median_ms)" \
    -v ab="$(val "$OURS" ours_link_bytes_per_run)" -v bb="$(val "$2" direct_link_bytes_per_run)" \
    -v what="$1" -v target="$3" -v rows="$ROWS" 'BEGIN {
      printf "(a'"'"') select %d rows on %s: ours %.1f ms / direct %s %.1f ms (median) = %.2f (target <= %s); link bytes per run %.1f MB vs %.1f MB\n",
        rows, "'"$RATE"'", a, what, b, a / b, target, ab / 1e6, bb / 1e6 }'
}
ratio "without wire compression (Firebird's default)" "$PLAIN" 0.50
ratio "with WireCompression" "$PACKED" 1.00
echo "after: $(uptime | sed 's/.*load average/load average/')"
