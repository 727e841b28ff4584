#!/usr/bin/env bash
# HTTP round trips: the server answering a posted lone Integer code (it echoes
# the value) against nginx answering a fixed body of the same size, with wrk
# (2 threads) at 16, 64 and 256 connections. Prints requests/s and p99 latency
# of each side and the ratio ours/nginx at each count (targets: ratio >= 1.00,
# our p99 no worse than nginx's). With BENCH_BEFORE set to another Release
# build folder, that build's server runs in the same loop too (before/after).
#
#   bench/http_load.sh   # BENCH_SECONDS (default 10) per run, BUILD (default build/e2e-bench),
#                        # BENCH_CONNS (default "16 64 256"), BENCH_BEFORE (unset)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_lib.sh

SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
bench_install wrk nginx-light
bench_build vesk95-server bench_body

BENCH_TMP=$(mktemp -d /tmp/vesk95-http-load.XXXXXX)
trap bench_cleanup EXIT
chmod 755 "$BENCH_TMP"

"$BUILD/bench/bench_body" integer | tr -d '\n' > "$BENCH_TMP/body"
OUR_PORT=$(bench_free_port)
bench_start_server "$BENCH_TMP/app" "$OUR_PORT"
OUR_URL="http://127.0.0.1:$OUR_PORT/biolife"
BEFORE_URL=""
if [ -n "${BENCH_BEFORE:-}" ]; then
  BEFORE_PORT=$(bench_free_port)
  BUILD="$BENCH_BEFORE" bench_start_server "$BENCH_TMP/before" "$BEFORE_PORT"
  BEFORE_URL="http://127.0.0.1:$BEFORE_PORT/biolife"
fi

# Our answer to the lone Integer code; nginx answers a body of the same size.
curl -s -H "Content-Type:" -o "$BENCH_TMP/answer" --data-binary "@$BENCH_TMP/body" "$OUR_URL"
ANSWER_SIZE=$(stat -c %s "$BENCH_TMP/answer")

bench_start_nginx "$ANSWER_SIZE"
NGINX_URL="http://127.0.0.1:$NGINX_PORT/biolife"
NGINX_SIZE=$(curl -s -H "Content-Type:" --data-binary "@$BENCH_TMP/body" "$NGINX_URL" | wc -c)

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
echo "request body: $(stat -c %s "$BENCH_TMP/body") bytes ($(cat "$BENCH_TMP/body")); response body: ours $ANSWER_SIZE bytes, nginx $NGINX_SIZE bytes"
echo "response headers: ours $(curl -s -H "Content-Type:" -D - -o /dev/null --data-binary "@$BENCH_TMP/body" "$OUR_URL" | wc -c) bytes, nginx $(curl -s -H "Content-Type:" -D - -o /dev/null --data-binary "@$BENCH_TMP/body" "$NGINX_URL" | wc -c) bytes"

# "requests/s p99" of one wrk run (p99 as wrk prints it, e.g. 1.23ms).
wrk_run() {
  local out
  out=$(wrk -t2 -c"$1" -d"${SECONDS_PER_RUN}s" --latency -s bench/lone_integer.lua "$2" -- "$BENCH_TMP/body")
  printf '%s\n' "$out" >> "$BENCH_TMP/wrk.log"
  grep -E 'Non-2xx|Socket errors' <<<"$out" | sed 's/^/  wrk: /' >&2 || true
  printf '%s %s\n' "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

SUMMARY=()
for conns in ${BENCH_CONNS:-16 64 256}; do
  read -r ours_rps ours_p99 < <(wrk_run "$conns" "$OUR_URL")
  read -r nginx_rps nginx_p99 < <(wrk_run "$conns" "$NGINX_URL")
  line=$(printf 'connections %-3s  ours %9s req/s p99 %8s   nginx %9s req/s p99 %8s' "$conns" "$ours_rps" "$ours_p99" \
    "$nginx_rps" "$nginx_p99")
  if [ -n "$BEFORE_URL" ]; then
    read -r before_rps before_p99 < <(wrk_run "$conns" "$BEFORE_URL")
    line+=$(printf '   before %9s req/s p99 %8s' "$before_rps" "$before_p99")
  fi
  echo "$line"
  SUMMARY+=("$(awk -v c="$conns" -v a="$ours_rps" -v b="$nginx_rps" -v p="$ours_p99" -v q="$nginx_p99" \
    -v r="${before_rps:-0}" 'BEGIN {
      printf "ratio ours/nginx at %3s connections: %.2f (target >= 1.00); p99 ours %s, nginx %s", c, a / b, p, q
      if (r > 0) printf "; before/nginx %.2f", r / b }')")
done
printf '%s\n' "${SUMMARY[@]}"
echo "after: $(uptime | sed 's/.*load average/load average/')"
