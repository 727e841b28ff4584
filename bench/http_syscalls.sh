#!/usr/bin/env bash
# System calls per request under load: the server answering a posted lone
# Integer code, and nginx (two workers) answering a fixed body of the same
# size, each under a fixed wrk run (2 threads, BENCH_CONNS connections) with
# strace -c -f attached to the serving process(es) for the run. Prints the
# calls per request of each side (target for ours: <= 2.5) and the calls that
# make up most of them. strace slows the servers down; the figure is per
# request, so that does not change it much.
#
#   bench/http_syscalls.sh   # BENCH_SECONDS (default 5), BENCH_CONNS (default 16),
#                            # BUILD (default build/e2e-bench), BENCH_BEFORE (another build, measured too)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_PER_RUN="${BENCH_SECONDS:-5}"
CONNS="${BENCH_CONNS:-16}"
bench_install wrk nginx-light strace
bench_build vesk95-server bench_body

BENCH_TMP=$(mktemp -d /tmp/vesk95-http-syscalls.XXXXXX)
trap bench_cleanup EXIT
chmod 755 "$BENCH_TMP"
"$BUILD/bench/bench_body" integer | tr -d '\n' > "$BENCH_TMP/body"

# Runs wrk against $2 while strace counts the calls of the processes $3...;
# prints "calls requests" and keeps the strace summary in $BENCH_TMP/$1.strace.
measure() {
  local name=$1 url=$2
  shift 2
  local args=()
  for pid in "$@"; do args+=(-p "$pid"); done
  local threads=0
  for pid in "$@"; do threads=$((threads + $(ls "/proc/$pid/task" | wc -l))); done
  strace -c -f -o "$BENCH_TMP/$name.strace" "${args[@]}" 2>"$BENCH_TMP/$name.attach" &
  local strace_pid=$!
  # The run starts once strace is attached to every thread.
  for _ in $(seq 1 100); do
    [ "$(grep -c attached "$BENCH_TMP/$name.attach" || true)" -ge "$threads" ] && break
    sleep 0.1
  done
  local out
  out=$(wrk -t2 -c"$CONNS" -d"${SECONDS_PER_RUN}s" -s bench/lone_integer.lua "$url" -- "$BENCH_TMP/body")
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  local requests calls
  requests=$(awk '/ requests in / {print $1}' <<<"$out")
  calls=$(awk '$NF == "total" {print $(NF-2)}' "$BENCH_TMP/$name.strace")
  echo "$calls $requests"
}

report() {
  local name=$1 calls=$2 requests=$3
  awk -v n="$name" -v c="$calls" -v r="$requests" \
    'BEGIN { printf "%-8s %9d calls / %7d requests = %.2f calls per request\n", n, c, r, c / r }'
  awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ && NF >= 5 {print "           " $NF ": " $4}' \
    "$BENCH_TMP/$name.strace" | sort -t: -k2 -rn | head -n 8
}

OUR_PORT=$(bench_free_port)
bench_start_server "$BENCH_TMP/app" "$OUR_PORT"
OUR_PID=$SERVER_PID
curl -s -H "Content-Type:" -o "$BENCH_TMP/answer" --data-binary "@$BENCH_TMP/body" "http://127.0.0.1:$OUR_PORT/biolife"
ANSWER_SIZE=$(stat -c %s "$BENCH_TMP/answer")

bench_start_nginx "$ANSWER_SIZE"
NGINX_WORKERS=$(pgrep -P "$NGINX_PID" | tr '\n' ' ')

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
echo "wrk: $CONNS connections, ${SECONDS_PER_RUN} s each, strace -c -f on the serving processes"
read -r calls requests < <(measure ours "http://127.0.0.1:$OUR_PORT/biolife" "$OUR_PID")
report ours "$calls" "$requests"
# shellcheck disable=SC2086
read -r calls requests < <(measure nginx "http://127.0.0.1:$NGINX_PORT/biolife" $NGINX_WORKERS)
report nginx "$calls" "$requests"
if [ -n "${BENCH_BEFORE:-}" ]; then
  BEFORE_PORT=$(bench_free_port)
  BUILD="$BENCH_BEFORE" bench_start_server "$BENCH_TMP/before" "$BEFORE_PORT"
  read -r calls requests < <(measure before "http://127.0.0.1:$BEFORE_PORT/biolife" "$SERVER_PID")
  report before "$calls" "$requests"
fi
echo "after: $(uptime | sed 's/.*load average/load average/')"
