#!/usr/bin/env bash
# Calls/s through the balancer (packaging/haproxy.cfg) with one and with three
# servers, and what the balancer itself adds to a call: the same mixed load of
# bench/soak_client straight at one server and through the balancer to that
# one server, with one client (the added latency) and with many, side by side
# in the same run. Everything runs inside a network
# namespace of its own with a Firebird server of its own (port 3050 of the
# namespace; the host's server is not touched); the namespace and everything
# in it go at exit.
#
#   sudo bench/cluster.sh   # root (ip netns); BENCH_SECONDS (10), CLUSTER_CLIENTS (16), BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_EACH="${BENCH_SECONDS:-10}"
CLIENTS="${CLUSTER_CLIENTS:-16}"
FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0

if [ "${1:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/cluster.sh needs root (it makes a network namespace)" >&2
    exit 1
  fi
  bench_install iproute2 haproxy firebird3.0-server firebird3.0-utils
  bench_build vesk95-server soak_client
  NS="vesk95-cluster-bench-$$"
  BENCH_TMP=$(mktemp -d /tmp/vesk95-cluster-bench.XXXXXX)
  chmod 755 "$BENCH_TMP"
  ns_cleanup() {
    if ip netns list | awk '{print $1}' | grep -qx "$NS"; then
      for pid in $(ip netns pids "$NS" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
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
  echo "machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  ip netns exec "$NS" env BUILD="$BUILD" BENCH_SECONDS="$SECONDS_EACH" CLUSTER_CLIENTS="$CLIENTS" \
    BENCH_TMP="$BENCH_TMP" bash bench/cluster.sh --inside &
  wait $!
  exit
fi

# ---- inside the namespace (BENCH_TMP made by the caller) ----
export VESK95_DB_PASSWORD="${VESK95_DB_PASSWORD:-masterkey}"
trap 'for p in "${BENCH_PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done' EXIT

# A Firebird server of its own, as in bench/lan.sh.
FB_ROOT="$BENCH_TMP/fbroot"
mkdir -p "$FB_ROOT" "$BENCH_TMP/fblock" "$BENCH_TMP/db"
for f in plugins intl firebird.msg plugins.conf fbtrace.conf; do ln -s "$FB_LIB/$f" "$FB_ROOT/$f"; done
printf 'RemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s/security3.fdb\nUdfAccess = None\n' "$FB_ROOT" \
  >"$FB_ROOT/firebird.conf"
printf 'security.db = %s/security3.fdb\n{\n  RemoteAccess = false\n}\n' "$FB_ROOT" >"$FB_ROOT/databases.conf"
fb_env=(env FIREBIRD="$FB_ROOT" FIREBIRD_LOCK="$BENCH_TMP/fblock")
echo "create database '$FB_ROOT/security3.fdb';" | "${fb_env[@]}" isql-fb -q
"${fb_env[@]}" isql-fb -q -user SYSDBA -i /usr/share/firebird/3.0/security.sql "$FB_ROOT/security3.fdb"
printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "${VESK95_DB_PASSWORD//\'/\'\'}" |
  "${fb_env[@]}" isql-fb -q -user SYSDBA "$FB_ROOT/security3.fdb"
"${fb_env[@]}" /usr/sbin/firebird >"$BENCH_TMP/firebird.out" 2>&1 &
BENCH_PIDS+=($!)
bench_wait_port 3050 30 || { cat "$BENCH_TMP/firebird.out" >&2; exit 1; }
{
  echo "create database '127.0.0.1:$BENCH_TMP/db/MORVA.FDB' user SYSDBA password '${VESK95_DB_PASSWORD//\'/\'\'}' page_size 8192 default character set UTF8;"
  cat scripts/schema.sql scripts/demo-database.sql
} | isql-fb -q -ch UTF8 >/dev/null

# The three servers of packaging/haproxy.cfg (ports 860N, admin 960N), on that database.
declare -A SERVER=()
start_server() {
  local tag=$1 dir=$BENCH_TMP/app$1
  mkdir -p "$dir"
  cp "$BUILD/src/host/vesk95-server" "$dir/"
  printf 'SERVERIP:127.0.0.1\nSERVERPATH:%s/\n' "$BENCH_TMP/db" >"$dir/server.txt"
  (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY VESK95_INSTANCE="$tag" VESK95_PORT="86$tag" \
    VESK95_ADMIN_PORT="96$tag" VESK95_TRUSTED_PROXIES=127.0.0.1 ./vesk95-server >server.out 2>&1) &
  SERVER[$tag]=$!
  BENCH_PIDS+=($!)
  bench_wait_port "86$tag" 60
}
# The shipped set-up with quicker health checks, and its statistics page.
sed 's/inter 2s fall 3 rise 2$/inter 300ms fall 3 rise 1/' packaging/haproxy.cfg >"$BENCH_TMP/haproxy.cfg"
printf 'frontend stats\n    bind 127.0.0.1:8404\n    stats enable\n    stats uri /stats\n' >"$BENCH_TMP/stats.cfg"
up_servers() {
  curl -sf "http://127.0.0.1:8404/stats;csv" | awk -F, '$1 == "vesk95_servers" && $2 ~ /^app/ && $18 == "UP"' | wc -l
}
wait_up() {
  for _ in $(seq 1 300); do [ "$(up_servers)" -eq "$1" ] && return 0; sleep 0.2; done
  echo "the balancer does not see $1 servers up" >&2
  return 1
}

start_server 01
haproxy -db -f "$BENCH_TMP/haproxy.cfg" -f "$BENCH_TMP/stats.cfg" >"$BENCH_TMP/haproxy.out" 2>&1 &
BENCH_PIDS+=($!)
wait_up 1

# One load run of N clients: the "all" line of soak_client (calls/s, errors) and select's p50.
run() {
  local label=$1 url=$2 clients=$3 out
  out=$("$BUILD/bench/soak_client" mixed "$url" "$clients" "$SECONDS_EACH") || true
  printf '%-44s %s   select p50 %s ms\n' "$label" "$(awk '$1 == "all" { print $3 " calls/s, errors " $4 }' <<<"$out")" \
    "$(awk '$1 == "select" { print $4 }' <<<"$out")"
  grep '^first ' <<<"$out" | sed 's/^/    /' || true
}
echo "mixed calls (soak_client mixed), ${SECONDS_EACH} s each, one Firebird server, all on this machine:"
# The balancer's own cost: one client, so that no call waits for another.
run "1 client,  1 server, direct" http://127.0.0.1:8601/biolife 1
run "1 client,  1 server, through the balancer" http://127.0.0.1:8585/biolife 1
run "$CLIENTS clients, 1 server, direct" http://127.0.0.1:8601/biolife "$CLIENTS"
run "$CLIENTS clients, 1 server, through the balancer" http://127.0.0.1:8585/biolife "$CLIENTS"
start_server 02
start_server 03
wait_up 3
run "$CLIENTS clients, 3 servers, through the balancer" http://127.0.0.1:8585/biolife "$CLIENTS"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
