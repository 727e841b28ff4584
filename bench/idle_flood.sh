#!/usr/bin/env bash
# Idle and silent connections against the server as deployed by default, started
# with a descriptor limit of IDLE_NOFILE (1024, soft and hard) and VESK95_IDLE_SECONDS=5:
#   - one connection that sends nothing: the time until the server closes it
#     (or "still open" after 40 s);
#   - one keep-alive connection after an answered request: the time until the
#     server closes it (or "still open" after 40 s);
#   - then IDLE_CONNECTIONS (1100) connections that send nothing, then one
#     client's request: the time until it is answered (or "locked out" after 10 s).
#
#   bench/idle_flood.sh        IDLE_CONNECTIONS (1100), IDLE_NOFILE (1024), BUILD (build/e2e-bench)
#
# Only 127.0.0.1 is loaded; the server is started in a temporary folder and stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

CONNECTIONS="${IDLE_CONNECTIONS:-1100}"
NOFILE="${IDLE_NOFILE:-1024}"
BENCH_TMP="$(mktemp -d)"
trap 'bench_cleanup' EXIT

bench_build vesk95-server
PORT="$(bench_free_port)"
mkdir -p "$BENCH_TMP/server"
cp "$BUILD/src/host/vesk95-server" "$BENCH_TMP/server/"
(cd "$BENCH_TMP/server" && exec env -u DISPLAY -u WAYLAND_DISPLAY VESK95_PORT="$PORT" VESK95_IDLE_SECONDS=5 \
  prlimit --nofile="$NOFILE:$NOFILE" ./vesk95-server >server.out 2>&1) &
SERVER_PID=$!
BENCH_PIDS+=("$SERVER_PID")
bench_wait_port "$PORT" 120

python3 - "$PORT" "$CONNECTIONS" <<'PY'
import socket, sys, time, threading, resource
port, count = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 256)), hard))
request = b"GET /biolife HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

def closed_after(s, limit):
    s.settimeout(limit)
    start = time.monotonic()
    try:
        while s.recv(4096):
            pass
        return "closed after %.1f s" % (time.monotonic() - start)
    except socket.timeout:
        return "still open after %d s" % limit
    except OSError:
        return "reset after %.1f s" % (time.monotonic() - start)

def silent_and_keepalive(out):
    silent = socket.create_connection(("127.0.0.1", port))
    kept = socket.create_connection(("127.0.0.1", port))
    kept.sendall(request)
    kept.settimeout(10)
    kept.recv(65536)
    results = {}
    t = threading.Thread(target=lambda: results.__setitem__("kept", closed_after(kept, 40)))
    t.start()
    results["silent"] = closed_after(silent, 40)
    t.join()
    out.update(results)

# First alone: in the flood the silent connection, the oldest, would be closed for descriptors.
quiet = {}
silent_and_keepalive(quiet)
print("a connection that sends nothing: %s" % quiet["silent"])
print("a keep-alive connection after its answer (VESK95_IDLE_SECONDS=5): %s" % quiet["kept"])

idle = []
for _ in range(count):
    idle.append(socket.create_connection(("127.0.0.1", port)))
time.sleep(1)  # the server accepts what its descriptors allow
start = time.monotonic()
try:
    c = socket.create_connection(("127.0.0.1", port))
    c.settimeout(10)
    c.sendall(request)
    answer = c.recv(4096)
    print("%d idle connections, then a request: %s after %.0f ms" %
          (count, answer.split(b"\r\n")[0].decode() if answer else "closed", (time.monotonic() - start) * 1000))
except (socket.timeout, OSError) as e:
    print("%d idle connections, then a request: locked out (%s after %.0f ms)" %
          (count, type(e).__name__, (time.monotonic() - start) * 1000))
closed = 0
for s in idle:
    s.setblocking(False)
    try:
        if s.recv(1) == b"":
            closed += 1
    except BlockingIOError:
        pass
    except OSError:
        closed += 1
print("idle connections closed by the server: %d of %d" % (closed, count))
for s in idle:
    s.close()
PY
