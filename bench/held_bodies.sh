#!/usr/bin/env bash
# Request bodies held at once: HELD_CLIENTS connections (32) each send a body of
# HELD_MIB MiB (63, under the default 64 MiB body limit) to the server as deployed
# by default, all but its last byte, and hold it there; then each sends its last
# byte. Prints the server's RSS idle, its peak (VmHWM) over the run, and how the
# requests were answered (200: processed; 503: refused by the bodies' budget).
#
#   bench/held_bodies.sh        HELD_CLIENTS (32), HELD_MIB (63), BUILD (build/e2e-bench)
#
# Only 127.0.0.1 is loaded; the server is started in a temporary folder and stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

CLIENTS="${HELD_CLIENTS:-32}"
MIB="${HELD_MIB:-63}"
BENCH_TMP="$(mktemp -d)"
trap 'bench_cleanup' EXIT

bench_build vesk95-server
PORT="$(bench_free_port)"
bench_start_server "$BENCH_TMP/server" "$PORT"
rss() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$SERVER_PID/status"; }
echo "idle: VmRSS $(( $(rss VmRSS) / 1024 )) MiB"

python3 - "$PORT" "$CLIENTS" "$MIB" "$SERVER_PID" <<'PY'
import collections, select, socket, sys, threading
port, clients, mib, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
length = mib << 20
body = b"x" * (length - 1)
head = ("POST /biolife HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % length).encode()
held = threading.Barrier(clients + 1)
statuses = collections.Counter()
lock = threading.Lock()

def status_of(s):
    data = b""
    try:
        while b"\r\n" not in data:
            got = s.recv(4096)
            if not got:
                return "closed"
            data += got
    except OSError:
        return "reset"
    return data.split(b" ", 2)[1].decode()

def client():
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(120)
    s.sendall(head)
    # A refusal comes at once, before the body; an admitted request is answered
    # only once its body is complete.
    refused = select.select([s], [], [], 1.0)[0]
    st = status_of(s) if refused else None
    sent = not refused
    try:
        if sent:
            s.sendall(body)
    except OSError:
        sent = False
    held.wait()
    held.wait()  # the peak is read in between
    try:
        if sent:
            s.sendall(b"x")
    except OSError:
        pass
    if st is None:
        st = status_of(s)
    with lock:
        statuses[st] += 1
    s.close()

threads = [threading.Thread(target=client) for _ in range(clients)]
for t in threads:
    t.start()
held.wait()
status = open("/proc/%s/status" % pid).read()
rss = {l.split(":")[0]: int(l.split()[1]) for l in status.splitlines() if l.startswith("Vm")}
print("%d clients x %d MiB held: VmRSS %d MiB" % (clients, mib, rss["VmRSS"] // 1024))
held.wait()
for t in threads:
    t.join()
print("answers: " + ", ".join("%s x%d" % kv for kv in sorted(statuses.items())))
PY
echo "peak: VmHWM $(( $(rss VmHWM) / 1024 )) MiB"
