#!/usr/bin/env bash
# HTTP round trips: the server answering a posted lone Integer code (it echoes
# the value) against nginx answering a fixed body of the same size, with wrk
# (2 threads) at 16 and 64 connections. Prints requests/s of each and the ratio
# ours/nginx at 16 connections.
#
#   bench/http_load.sh            # BENCH_SECONDS (default 10) per run, BUILD (default build/e2e-bench)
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

# Our answer to the lone Integer code; nginx answers a body of the same size.
curl -s -H "Content-Type:" -o "$BENCH_TMP/answer" --data-binary "@$BENCH_TMP/body" "$OUR_URL"
ANSWER_SIZE=$(stat -c %s "$BENCH_TMP/answer")
NGINX_BODY=$(head -c "$ANSWER_SIZE" /dev/zero | tr '\0' 'x')

NGINX_PORT=$(bench_free_port)
mkdir -p "$BENCH_TMP/nginx"
cat > "$BENCH_TMP/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $BENCH_TMP/nginx/nginx.pid;
error_log $BENCH_TMP/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $BENCH_TMP/nginx/body;
  proxy_temp_path $BENCH_TMP/nginx/proxy;
  fastcgi_temp_path $BENCH_TMP/nginx/fastcgi;
  uwsgi_temp_path $BENCH_TMP/nginx/uwsgi;
  scgi_temp_path $BENCH_TMP/nginx/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      default_type application/octet-stream;
      return 200 "$NGINX_BODY";
    }
  }
}
CONF
nginx -p "$BENCH_TMP/nginx" -c "$BENCH_TMP/nginx/nginx.conf" -g 'daemon off;' &
BENCH_PIDS+=("$!")
bench_wait_port "$NGINX_PORT" 20
NGINX_URL="http://127.0.0.1:$NGINX_PORT/biolife"
NGINX_SIZE=$(curl -s -H "Content-Type:" --data-binary "@$BENCH_TMP/body" "$NGINX_URL" | wc -c)

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
echo "request body: $(stat -c %s "$BENCH_TMP/body") bytes ($(cat "$BENCH_TMP/body")); response body: ours $ANSWER_SIZE bytes, nginx $NGINX_SIZE bytes"
echo "response headers: ours $(curl -s -H "Content-Type:" -D - -o /dev/null --data-binary "@$BENCH_TMP/body" "$OUR_URL" | wc -c) bytes, nginx $(curl -s -H "Content-Type:" -D - -o /dev/null --data-binary "@$BENCH_TMP/body" "$NGINX_URL" | wc -c) bytes"

declare -A RPS
for conns in 16 64; do
  RPS[ours$conns]=$(bench_wrk "$conns" "$SECONDS_PER_RUN" bench/lone_integer.lua "$OUR_URL" "$BENCH_TMP/body")
  RPS[nginx$conns]=$(bench_wrk "$conns" "$SECONDS_PER_RUN" bench/lone_integer.lua "$NGINX_URL" "$BENCH_TMP/body")
  printf 'connections %-3s  ours %10s req/s   nginx %10s req/s\n' "$conns" "${RPS[ours$conns]}" "${RPS[nginx$conns]}"
done
awk -v a="${RPS[ours16]}" -v b="${RPS[nginx16]}" 'BEGIN { printf "ratio ours/nginx at 16 connections: %.2f (target >= 0.90)\n", a / b }'
awk -v a="${RPS[ours64]}" -v b="${RPS[nginx64]}" 'BEGIN { printf "ratio ours/nginx at 64 connections: %.2f\n", a / b }'
echo "after: $(uptime | sed 's/.*load average/load average/')"
