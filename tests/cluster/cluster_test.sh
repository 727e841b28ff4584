#!/usr/bin/env bash
# Three servers behind the balancer, in a network namespace of their own with
# its own Firebird server: 12 clients with sessions make mixed calls (UID
# inserts among them) through packaging/haproxy.cfg while one server is killed
# with SIGKILL and then all three are restarted one after the other with a
# drain. Checks that every call of a session is answered by the server that
# opened it, that the kill costs only that server's clients one 410 each (and
# at most the one call each had in flight), that the rolling restart fails no
# call, and that every acknowledged insert is in the database. Needs root (it
# makes the namespace); the namespace and every process are gone on any exit.
#
#   tests/cluster/cluster_test.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
  echo "cluster test skipped: it makes a network namespace and must run as root"
  exit 0
fi

fail() { echo "cluster test FAILED: $*" >&2; exit 1; }
step() { echo "cluster test: $*"; }
now() { date +%s.%N; }

build=${1:-build/release}
fb_root=/usr/lib/x86_64-linux-gnu/firebird/3.0
password=${VESK95_DB_PASSWORD:-masterkey}
for tool in haproxy ip isql-fb curl python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
[ -x /usr/sbin/firebird ] && [ -d "$fb_root" ] && [ -f /usr/share/firebird/3.0/security.sql ] ||
  fail "no Firebird server installed"
[ -f "$build/CMakeCache.txt" ] || fail "no build in $build"
cmake --build "$build" -j "$(nproc)" --target vesk95-server cluster_client >/dev/null || fail "the build failed"

ns=vesk95-cluster-$$
work=$(mktemp -d /tmp/vesk95-cluster.XXXXXX)
declare -A server_pid=()
fb_pid="" haproxy_pid="" client_pid=""
cleanup() {
  local code=$?
  set +e
  for pid in "${server_pid[@]}" $client_pid $haproxy_pid $fb_pid; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  if ip netns list | grep -qw "$ns"; then
    # Whatever else still runs in our namespace (the Firebird guard's children, say).
    for pid in $(ip netns pids "$ns"); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns"
  fi
  if [ "$code" -ne 0 ]; then
    for f in "$work"/fb.out "$work"/haproxy.out "$work"/app*/server.out "$work"/client.out; do
      [ -s "$f" ] && { echo "--- $f"; tail -n 15 "$f"; }
    done
  fi
  rm -rf "$work"
  exit "$code"
}
trap cleanup EXIT

in_ns() { ip netns exec "$ns" "$@"; }
ip netns add "$ns"
in_ns ip link set lo up

# Waits until the command succeeds, at most $1 seconds.
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
port_open() { in_ns bash -c "(exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null"; }

# --- the Firebird server of the namespace -------------------------------------
# Its root folder links the installed plugins and messages, with a configuration,
# a security database and a lock folder of its own: it shares nothing with a
# server that may run outside the namespace.
step "starting a Firebird server in the namespace $ns"
fb=$work/fb
mkdir -p "$fb/lock" "$work/db"
for f in plugins intl firebird.msg plugins.conf fbtrace.conf; do ln -s "$fb_root/$f" "$fb/$f"; done
cat >"$fb/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $fb/security3.fdb
UdfAccess = None
CONF
printf 'security.db = %s/security3.fdb\n{\n  RemoteAccess = false\n}\n' "$fb" >"$fb/databases.conf"
fb_env=(env FIREBIRD="$fb" FIREBIRD_LOCK="$fb/lock")
{
  echo "create database '$fb/security3.fdb';" | "${fb_env[@]}" isql-fb -q
  "${fb_env[@]}" isql-fb -q -user SYSDBA -i /usr/share/firebird/3.0/security.sql "$fb/security3.fdb"
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "${password//\'/\'\'}" |
    "${fb_env[@]}" isql-fb -q -user SYSDBA "$fb/security3.fdb"
} >"$work/security.out" 2>&1 || { cat "$work/security.out"; fail "the security database could not be made"; }
ip netns exec "$ns" "${fb_env[@]}" /usr/sbin/firebird >"$work/fb.out" 2>&1 &
fb_pid=$!
wait_until 30 port_open 3050 || fail "the Firebird server did not listen on 3050"
{
  echo "create database '127.0.0.1:$work/db/MORVA.FDB' user SYSDBA password '${password//\'/\'\'}' page_size 8192 default character set UTF8;"
  cat scripts/schema.sql scripts/demo-database.sql
} | in_ns isql-fb -q -ch UTF8 >"$work/create.out" 2>&1 || { cat "$work/create.out"; fail "the database could not be made"; }

# --- three servers and the balancer -----------------------------------------
start_server() {
  local tag=$1 dir=$work/app$1
  if [ ! -d "$dir" ]; then
    mkdir "$dir"
    cp "$build/src/host/vesk95-server" "$dir/"
    printf 'SERVERIP:127.0.0.1\nSERVERPATH:%s/\n' "$work/db" >"$dir/server.txt"
  fi
  (cd "$dir" && exec ip netns exec "$ns" env -u DISPLAY -u WAYLAND_DISPLAY -u NOTIFY_SOCKET \
    VESK95_INSTANCE="$tag" VESK95_PORT="86$tag" VESK95_ADMIN_PORT="96$tag" VESK95_TRUSTED_PROXIES=127.0.0.1 \
    VESK95_DRAIN_SECONDS=3 VESK95_STOP_SECONDS=10 VESK95_STATEMENT_SECONDS=120 VESK95_DB_PASSWORD="$password" \
    ./vesk95-server >>server.out 2>&1) &
  server_pid[$tag]=$!
}
# The balancer's view of a server (or of them all: BACKEND): field 18, UP, DOWN, ...;
# field 8, its count of connections.
stats() { in_ns curl -sf "http://127.0.0.1:8404/stats;csv" | awk -F, -v s="$1" -v f="$2" '$1 == "vesk95_servers" && ($2 == "app" s || $2 == s) { print $f }'; }
server_is() { [ "$(stats "$1" 18)" = "$2" ]; }
requests_over() { [ "$(stats "$1" 8)" -gt "$2" ]; }

step "starting three servers with the tags 01, 02 and 03"
for tag in 01 02 03; do start_server $tag; done

# The shipped set-up, with quicker health checks so that the test is short.
sed 's/^\(    default-server check\) inter 2s fall 3 rise 2$/\1 inter 300ms fall 3 rise 1/' packaging/haproxy.cfg >"$work/haproxy.cfg"
grep -q 'inter 300ms' "$work/haproxy.cfg" || fail "packaging/haproxy.cfg has no default-server line to speed up"
cat >"$work/stats.cfg" <<'CFG'
frontend stats
    bind 127.0.0.1:8404
    stats enable
    stats uri /stats
CFG
ip netns exec "$ns" haproxy -db -f "$work/haproxy.cfg" -f "$work/stats.cfg" >"$work/haproxy.out" 2>&1 &
haproxy_pid=$!
for tag in 01 02 03; do
  wait_until 60 server_is $tag UP || fail "the balancer does not see app$tag up: $(stats $tag 18)"
done

# --- calls, a kill and a rolling restart ------------------------------------
step "12 clients calling through the balancer"
mkdir "$work/out"
ip netns exec "$ns" "$build/tests/cluster/cluster_client" http://127.0.0.1:8585/biolife 12 80 "$work/out" >"$work/client.out" 2>&1 &
client_pid=$!
for tag in 01 02 03; do
  wait_until 60 requests_over $tag 100 || fail "no calls reach app$tag: $(stats $tag 8) sessions, $(stats $tag 18)"
done

step "killing app02 with SIGKILL"
t_kill=$(now)
kill -KILL "${server_pid[02]}"
wait "${server_pid[02]}" 2>/dev/null || true
wait_until 10 server_is 02 DOWN || fail "the balancer still sees app02 up"
t_down=$(now)
start_server 02
wait_until 60 server_is 02 UP || fail "app02 does not come back"
t_back=$(now)
base=$(stats BACKEND 8)
wait_until 30 requests_over BACKEND $((base + 200)) || fail "the calls do not go on after app02's restart"

step "restarting the servers one after the other, each draining for 3 s"
t_roll=$(now)
# The balancer's failed connections, retries and redispatches: a drained server is
# out of the balancer before its port closes, so none of them may grow.
trouble_before=$(stats BACKEND 14)/$(stats BACKEND 16)/$(stats BACKEND 17)
for tag in 01 02 03; do
  kill -TERM "${server_pid[$tag]}"
  code=0
  wait "${server_pid[$tag]}" || code=$?
  [ "$code" -eq 0 ] || fail "app$tag ended with $code on SIGTERM"
  grep -q "Stop: draining for 3 s" "$work/app$tag/LOG"/vesk95-server.*.log || fail "app$tag did not drain"
  start_server $tag
  wait_until 60 server_is $tag UP || fail "app$tag does not come back"
done
t_rolled=$(now)
trouble_after=$(stats BACKEND 14)/$(stats BACKEND 16)/$(stats BACKEND 17)
[ "$trouble_after" = "$trouble_before" ] ||
  fail "the balancer met closed ports in the restarts: connection errors/retries/redispatches $trouble_before -> $trouble_after"
# Calls go on after the last restart (its clients now on the other two servers).
base=$(stats BACKEND 8)
wait_until 30 requests_over BACKEND $((base + 200)) || fail "the calls do not go on after the restarts"
kill -TERM "$client_pid"
wait "$client_pid" || fail "the clients failed: $(cat "$work/client.out")"
client_pid=""
t_end=$(now)

# --- checks -----------------------------------------------------------------
in_ns isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$work/db/MORVA.FDB" >"$work/rows.out" 2>&1 <<'SQL' ||
set list on;
select MA_DV2, MA_TS0 from TS_KHAC where MA_DV2 starting with 'CL-';
SQL
  { cat "$work/rows.out"; fail "the inserted rows could not be read"; }

python3 - "$work" "$t_kill" "$t_down" "$t_back" "$t_roll" "$t_rolled" "$t_end" <<'PY'
import re, sys
work = sys.argv[1]
t_kill, t_down, t_back, t_roll, t_rolled, t_end = map(float, sys.argv[2:])
events = [l.rstrip("\n").split("\t") for l in open(work + "/out/events.tsv")]
acked = {tuple(l.split()) for l in open(work + "/out/inserts.tsv")}
rows = open(work + "/rows.out").read()
stored = set(zip(re.findall(r"MA_DV2\s+(\S+)", rows), re.findall(r"MA_TS0\s+(\S+)", rows)))
problems = []

# The server each client's session was on when app02 was killed.
on_at_kill = {}
for t, client, what, detail in events:
    if what == "open" and float(t) < t_kill:
        on_at_kill[client] = detail.split()[0][:2]
clients_of_02 = {c for c, tag in on_at_kill.items() if tag == "02"}

kill_gone, roll_gone, kill_errors = {}, 0, 0
for t, client, what, detail in events:
    t = float(t)
    if what == "misrouted":
        problems.append("client %s: a call of a session of %s answered by %s" % ((client,) + tuple(detail.split())))
    elif what == "410":
        if t_kill <= t < t_back:
            if detail.split()[0] != "02" or client not in clients_of_02:
                problems.append("client %s: 410 for a session of %s after the kill of app02" % (client, detail))
            kill_gone[client] = kill_gone.get(client, 0) + 1
        elif t_roll <= t <= t_end:
            roll_gone += 1
        else:
            problems.append("client %s: 410 (%s) outside the kill and the restarts" % (client, detail))
    elif what == "error":
        # Only the call a client of app02 had in flight when it was killed may fail.
        if t_kill <= t <= t_down + 1 and client in clients_of_02:
            kill_errors += 1
            if kill_errors > len(clients_of_02):
                problems.append("client %s: more failed calls than app02 had clients: %s" % (client, detail))
        else:
            problems.append("client %s: failed call at %+.2f s from the kill: %s" % (client, t - t_kill, detail))
for client in sorted(clients_of_02):
    if kill_gone.get(client, 0) != 1:
        problems.append("client %s of app02: %d 410s after the kill, not one" % (client, kill_gone.get(client, 0)))
if not clients_of_02:
    problems.append("app02 had no clients when it was killed")
lost = acked - stored
if lost:
    problems.append("%d acknowledged inserts are missing, e.g. %s" % (len(lost), sorted(lost)[:3]))

summary = open(work + "/client.out").read().strip()
print("cluster test: %s" % summary)
print("cluster test: kill of app02: %d clients, %d 410s, %d calls cut in flight; rolling restart: %d 410s, "
      "0 failed calls expected; lost inserts %d of %d" %
      (len(clients_of_02), sum(kill_gone.values()), kill_errors, roll_gone, len(lost), len(acked)))
for p in problems[:20]:
    print("cluster test: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
step "passed"
