# Shell helpers shared by the load scripts in bench/ (sourced, not run).
# BUILD is the Release build folder (default build/e2e-bench), BENCH_TMP the
# script's temporary folder; every process started here is stopped by bench_cleanup.

BUILD="${BUILD:-build/e2e-bench}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
BENCH_PIDS=()

# Installs the named Debian packages that are missing.
bench_install() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]}" >&2
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures the Release build folder (once) and builds the named targets.
bench_build() {
  [ -f "$BUILD/build.ninja" ] ||
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK95_BENCH=ON -DVESK95_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target "$@" >/dev/null
}

# A TCP port on 127.0.0.1 that nothing listens on.
bench_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $2 seconds (default 60) until 127.0.0.1:$1 accepts connections.
bench_wait_port() {
  local tries=$(( ${2:-60} * 5 ))
  for _ in $(seq 1 "$tries"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.2
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  return 1
}

# Copies the server program into $1 (its embedded database is made there, in DATA/)
# and starts it in the foreground mode on port $2; its output goes to $1/server.out.
# Sets SERVER_PID.
bench_start_server() {
  mkdir -p "$1"
  cp "$BUILD/src/host/vesk95-server" "$1/"
  (cd "$1" && exec env -u DISPLAY -u WAYLAND_DISPLAY VESK95_PORT="$2" ./vesk95-server >server.out 2>&1) &
  SERVER_PID=$!
  BENCH_PIDS+=("$SERVER_PID")
  bench_wait_port "$2" 120 || { tail -n 20 "$1/server.out" >&2; return 1; }
}

# Makes the deployed server's demo database in $1 (the server started once on a
# free port makes it in $1/DATA/) and adds the table BENCH_ROWS of $2 rows,
# 8 columns, to it. Sets APP_DB to the database file.
bench_rows_db() {
  local dir=$1 rows=$2
  bench_start_server "$dir" "$(bench_free_port)"
  bench_stop "$SERVER_PID"
  APP_DB="$dir/DATA/MORVA.FDB"
  cat > "$dir/bench_rows.sql" <<SQL
CREATE TABLE BENCH_ROWS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE CHAR(10),
  AMOUNT NUMERIC(15,2), RATE DOUBLE PRECISION, BORN DATE, STAMP TIMESTAMP, QTY BIGINT);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN
  WHILE (I < $rows) DO BEGIN
    INSERT INTO BENCH_ROWS VALUES (:I, 'Tài sản số ' || :I, 'MA' || MOD(:I, 1000), :I * 1.25,
      :I / 7.0, DATEADD(MOD(:I, 20000) DAY TO DATE '1970-01-01'),
      DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 08:00:00'), :I * 1000003);
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
  isql-fb -q -ch UTF8 -user SYSDBA -i "$dir/bench_rows.sql" "$APP_DB"
}

# Stops one process started here (SIGTERM, then SIGKILL after $2 seconds, default 10).
bench_stop() {
  local pid=$1 secs=${2:-10}
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 $((secs * 5))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid did not end within $secs s of SIGTERM; killed" >&2
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null || true
}

bench_cleanup() {
  for pid in "${BENCH_PIDS[@]}"; do bench_stop "$pid"; done
  BENCH_PIDS=()
  [ -n "${BENCH_TMP:-}" ] && rm -rf "$BENCH_TMP"
}

# Runs wrk and prints its "Requests/sec" figure; the full output goes to $BENCH_TMP/wrk.log.
# Arguments: connections seconds script url [script arguments...]
bench_wrk() {
  local conns=$1 secs=$2 script=$3 url=$4
  shift 4
  local out
  out=$(wrk -t2 -c"$conns" -d"${secs}s" --latency -s "$script" "$url" -- "$@")
  printf '%s\n' "$out" >> "$BENCH_TMP/wrk.log"
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    grep -E 'Non-2xx|Socket errors' <<<"$out" | sed 's/^/  wrk: /' >&2
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# Starts nginx (two workers, keep-alive without limit) on a free port, in
# $BENCH_TMP/nginx, answering every request with $1 bytes of "x". Sets
# NGINX_PORT and NGINX_PID.
bench_start_nginx() {
  local body
  body=$(head -c "$1" /dev/zero | tr '\0' 'x')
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
      return 200 "$body";
    }
  }
}
CONF
  nginx -p "$BENCH_TMP/nginx" -c "$BENCH_TMP/nginx/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  BENCH_PIDS+=("$NGINX_PID")
  bench_wait_port "$NGINX_PORT" 20
}
