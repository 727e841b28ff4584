#!/usr/bin/env bash
# Builds the Debian package with cpack, checks it with lintian and its unit
# with systemd's offline security rating, installs it, runs the installed
# program as its unit would and calls it with the installed vesk95-call, then
# removes and purges the package. Needs root: it installs the package system-wide, and
# leaves the machine as it found it (the trap purges whatever it installed).
#
#   tests/package/package_test.sh [BUILD_DIR]
#
# BUILD_DIR: an existing Release tree (default build/release); when it does not
# exist, build/package is configured (Release, without tests) and used.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: it installs a package system-wide and must run as root"
  exit 0
fi

fail() { echo "package test FAILED: $*" >&2; exit 1; }
step() { echo "package test: $*"; }

package=vesk95-server
unit_name=VESK95_SERVER.service
unit=/lib/systemd/system/$unit_name
program_folder=/usr/lib/vesk95
data=/var/lib/vesk95
logs=/var/log/vesk95
defaults=/etc/default/vesk95-server
wants=/etc/systemd/system/multi-user.target.wants/$unit_name
export DEBIAN_FRONTEND=noninteractive

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]; }
known() { dpkg-query -W "$package" >/dev/null 2>&1 && [ "$(dpkg-query -W -f='${db:Status-Status}' "$package")" != not-installed ]; }

# Refuse to touch a machine where the package or its names are already in use.
known && fail "$package is already on this machine; purge it first (apt-get purge $package)"
getent passwd vesk95 >/dev/null && fail "a user vesk95 already exists"
getent group vesk95 >/dev/null && fail "a group vesk95 already exists"
for p in "$data" "$logs" "$defaults" /etc/vesk95; do
  [ -e "$p" ] && fail "$p already exists"
done

work=$(mktemp -d /tmp/vesk95-package.XXXXXX)
chmod 0755 "$work"
server_pid=""
supervisor_pid=""
made_runtime=""
notify_dir=""
cleanup() {
  local code=$?
  set +e
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  [ -n "$supervisor_pid" ] && wait "$supervisor_pid" 2>/dev/null
  [ -n "$made_runtime" ] && rm -rf "$made_runtime"
  [ -n "$notify_dir" ] && rm -rf "$notify_dir"
  if known; then
    apt-get purge -y "$package" >"$work/cleanup-purge.log" 2>&1 || cat "$work/cleanup-purge.log" >&2
  fi
  rm -rf "$work"
  exit "$code"
}
trap cleanup EXIT

# --- build --------------------------------------------------------------
build=${1:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  build=build/package
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  step "configuring $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK95_TESTS=OFF "${launcher[@]}" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "cmake could not configure $build"; }
fi
step "building the program and the tool in $build"
cmake --build "$build" -j "$(nproc)" --target vesk95-server vesk95-call >"$work/build.log" 2>&1 ||
  { tail -n 50 "$work/build.log"; fail "the build in $build failed"; }
step "making the package"
deb_dir=$(cd "$build" && pwd)/deb
rm -rf "$deb_dir"
(cd "$build" && cpack -G DEB -B "$deb_dir") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the package"; }
debs=("$deb_dir/${package}"_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single ${package}_<version>_amd64.deb in $deb_dir"
deb=${debs[0]}
step "made $deb"

# Control fields: the Firebird libraries, loaded at run time, are named beside what is linked.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is '$(field Package)'"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || fail "Version is '$(field Version)'"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//')
for dep in firebird3.0-server-core libfbclient2 adduser libc6 libstdc++6 libdeflate0; do
  grep -qxF "$dep" <<<"$depends" || fail "Depends lacks $dep: $(field Depends)"
done
dpkg-deb -I "$deb" conffiles | grep -qx "$defaults" || fail "$defaults is not a conffile"

# What Debian asks of a package: no lintian error or warning (the kept ones are
# overridden in the package, each with its reason). lintian reads the archive
# as an unprivileged user.
step "lintian"
cp "$deb" "$work/"
chmod 0644 "$work/${deb##*/}"
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 \
  lintian --fail-on error,warning "$work/${deb##*/}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian finds errors or warnings in the package"; }

# --- install ------------------------------------------------------------
step "installing"
apt-get install -y "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }
installed || fail "$package is not installed after apt-get install"

# The service user: a system account of its own group that cannot log in.
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd vesk95) || fail "no user vesk95"
[ "$uid" -lt 1000 ] || fail "vesk95 is not a system user (uid $uid)"
[ "$(getent group vesk95 | cut -d: -f3)" = "$gid" ] || fail "vesk95's group is not the group vesk95"
[[ "$shell" == */nologin || "$shell" == */false ]] || fail "vesk95 may log in (shell $shell)"

# Folders, links and files.
for folder in "$data" "$logs"; do
  [ "$(stat -c '%U:%G %a %F' "$folder")" = "vesk95:vesk95 750 directory" ] ||
    fail "$folder is $(stat -c '%U:%G %a %F' "$folder"), not a vesk95:vesk95 750 directory"
done
while read -r link target; do
  [ -L "$link" ] && [ "$(readlink "$link")" = "$target" ] || fail "$link is not a link to $target"
done <<LINKS
$program_folder/DATA $data
$program_folder/LOG $logs
$program_folder/server.txt /etc/vesk95/server.txt
LINKS
[ "$(readlink -f /usr/sbin/vesk95-server)" = "$program_folder/vesk95-server" ] || fail "/usr/sbin/vesk95-server does not lead to the program"
[ -x "$program_folder/vesk95-server" ] && [ ! -L "$program_folder/vesk95-server" ] || fail "no program in $program_folder"
[ -x /usr/bin/vesk95-call ] || fail "no /usr/bin/vesk95-call"
[ -d /etc/vesk95 ] && [ ! -e /etc/vesk95/server.txt ] || fail "/etc/vesk95 missing or not empty"
[ "$(stat -c '%U %a' "$defaults")" = "root 600" ] || fail "$defaults is $(stat -c '%U %a' "$defaults"), not root 600"
[ -L "$wants" ] && [ "$(readlink "$wants")" = "$unit" ] || fail "the unit is not enabled ($wants)"

# The unit: exactly these settings (a key given twice would show as two values).
[ -f "$unit" ] || fail "no unit $unit"
unit_value() { sed -n "s/^$1=//p" "$unit" | paste -sd'|'; }
while IFS='=' read -r key want; do
  [ "$(unit_value "$key")" = "$want" ] || fail "$unit: $key is '$(unit_value "$key")', not '$want'"
done <<SETTINGS
Type=notify
User=vesk95
Group=vesk95
ExecStart=$program_folder/vesk95-server
EnvironmentFile=-$defaults
Restart=on-failure
LimitNOFILE=65536
NoNewPrivileges=yes
ProtectSystem=strict
ReadWritePaths=$data $logs
PrivateTmp=yes
ProtectHome=yes
RuntimeDirectory=vesk95
Environment=FIREBIRD_LOCK=/run/vesk95
MemoryDenyWriteExecute=yes
CapabilityBoundingSet=
WantedBy=multi-user.target
SETTINGS
systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "systemd-analyze verify rejects $unit"; }
# systemd's own rating of the unit's confinement: 3.0 or lower is "OK".
systemd-analyze security --offline=true "$unit" >"$work/security.log" 2>&1 ||
  { cat "$work/security.log"; fail "systemd-analyze security cannot rate $unit"; }
rating=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$work/security.log")
[ -n "$rating" ] || { cat "$work/security.log"; fail "no exposure level for $unit"; }
awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' ||
  { grep '✗' "$work/security.log"; fail "$unit is rated $rating, more exposed than 3.0"; }
step "$unit_name is rated $rating"

# Every setting the program reads is described in its manual page.
man_page=/usr/share/man/man8/vesk95-server.8.gz
[ -f "$man_page" ] && [ -f /usr/share/man/man1/vesk95-call.1.gz ] || fail "the manual pages are not installed"
for name in $(grep -o '"VESK95_[A-Z0-9_]*"' src/host/settings.cpp | tr -d '"' | sort -u); do
  zcat "$man_page" | grep -qx "\.B $name" || fail "$man_page does not describe $name (see the README's settings table)"
done

# --- run as the unit would ------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
admin_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The ports go through the settings file, as an operator sets them.
printf 'VESK95_PORT=%s\nVESK95_ADMIN_PORT=%s\n' "$port" "$admin_port" >>"$defaults"

if [ -d /run/systemd/system ]; then
  step "starting $unit_name with systemctl on port $port"
  systemctl restart "$unit_name" ||
    fail "$unit_name does not start: $(journalctl -u "$unit_name" -n 20 --no-pager)"
  server_pid=$(systemctl show -p MainPID --value "$unit_name")
  nofile=$(unit_value LimitNOFILE)
else
  # The unit's runtime folder, as systemd makes it for the unit.
  runtime=/run/$(unit_value RuntimeDirectory)
  [ "$runtime" != /run/ ] || fail "$unit has no RuntimeDirectory"
  [ -e "$runtime" ] && fail "$runtime already exists"
  made_runtime=$runtime
  install -d -o vesk95 -g vesk95 -m "$(unit_value RuntimeDirectoryMode)" "$runtime"
  # The notify socket outside /tmp, which the program sees as its own private one.
  notify_dir=$(mktemp -d /run/vesk95-package-notify.XXXXXX)
  chmod 0755 "$notify_dir"
  unit_environment=()
  while IFS= read -r line; do unit_environment+=("$line"); done < <(sed -n 's/^Environment=//p' "$unit")
  env_settings=()
  while IFS= read -r line; do env_settings+=("$line"); done < <(grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$defaults")
  workdir=$(unit_value WorkingDirectory)
  # A container may hold the hard limit below the unit's; as much as it allows, then.
  nofile=$(unit_value LimitNOFILE)
  [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$nofile" ] && nofile=$(ulimit -Hn)
  # PrivateTmp: a /tmp of its own, in which another user's engine lock folder
  # already stands (as in a shared /tmp): the program must not depend on it.
  private_tmp=(unshare --mount --propagation private sh -c
    'mount -t tmpfs -o mode=1777 private-tmp /tmp && install -d -m 0700 /tmp/firebird && exec "$@"' private-tmp)
  # MemoryDenyWriteExecute: the kernel's refusal of writable-and-executable memory.
  no_write_execute=(python3 -c 'import ctypes, os, sys
if ctypes.CDLL(None, use_errno=True).prctl(65, 1, 0, 0, 0) != 0:
    sys.exit("prctl(PR_SET_MDWE): " + os.strerror(ctypes.get_errno()))
os.execv(sys.argv[1], sys.argv[1:])')
  # systemd's environment for User=, the unit's Environment=, the settings file
  # and the notify socket.
  command=(prlimit --nofile="$nofile" "${private_tmp[@]}"
    setpriv --reuid=vesk95 --regid=vesk95 --init-groups --no-new-privs --bounding-set=-all
    env -i -C "${workdir:-/}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME="$home" USER=vesk95 LOGNAME=vesk95 SHELL="$shell" LANG=C.UTF-8
    NOTIFY_SOCKET="$notify_dir/notify" "${unit_environment[@]}" "${env_settings[@]}")
  [ "$(unit_value MemoryDenyWriteExecute)" = yes ] && command+=("${no_write_execute[@]}")
  command+=("$(unit_value ExecStart)")

  step "starting the program as vesk95 on port $port, as its unit would"
  mkfifo "$work/report"
  exec 3<>"$work/report"
  tests/package/notify_supervisor.py "$notify_dir/notify" "$work/report" 90 "${command[@]}" \
    >"$work/server.out" 2>&1 &
  supervisor_pid=$!
  read -r -t 30 -u 3 what server_pid || fail "the program did not start"
  [ "$what" = PID ] || fail "unexpected report '$what $server_pid'"
  read -r -t 100 -u 3 what rest || fail "no word from the program"
  [ "$what" = READY ] || { cat "$work/server.out"; fail "the program did not report ready ($what $rest)"; }
fi
[ "$(readlink "/proc/$server_pid/exe")" = "$program_folder/vesk95-server" ] || fail "pid $server_pid is not the program"
[ "$(stat -c %U "/proc/$server_pid")" = vesk95 ] || fail "the program does not run as vesk95"
[ "$(awk '/^Max open files/ { print $4 }' "/proc/$server_pid/limits")" -ge "$nofile" ] ||
  fail "the program's open-files limit is not raised"

step "calling Logon2 with /usr/bin/vesk95-call"
/usr/bin/vesk95-call --url "http://127.0.0.1:$port/biolife" --session NEW Logon2 \
  UName=admin MA_DV2=DV01 UPass=admin123 >"$work/call.out" 2>&1 || { cat "$work/call.out"; fail "Logon2 failed"; }
grep -q '^Session: [0-9A-F]\{32\}$' "$work/call.out" && grep -q 'USERADMIN' "$work/call.out" ||
  { cat "$work/call.out"; fail "Logon2 answered without a session and user row"; }
session=$(sed -n 's/^Session: //p' "$work/call.out")
step "a select in that session"
/usr/bin/vesk95-call --url "http://127.0.0.1:$port/biolife" --session "$session" select \
  "table=select MA_DV2, TEN_DV2 from DMDV2 where MA_DV2 = :M" "qpara[]=M=DV01" >"$work/select.out" 2>&1 ||
  { cat "$work/select.out"; fail "the select failed"; }
grep -q '^DV01 ' "$work/select.out" && grep -q '^(1 row)$' "$work/select.out" ||
  { cat "$work/select.out"; fail "the select did not answer the unit DV01"; }
# The embedded engine keeps its lock files in the unit's runtime folder.
runtime=/run/$(unit_value RuntimeDirectory)
[ -n "$(ls -A "$runtime" 2>/dev/null)" ] || fail "the engine keeps no lock files in $runtime"

# The program wrote through its links: the demo database and the day's log.
[ "$(stat -c %U "$data/MORVA.FDB" 2>/dev/null)" = vesk95 ] || fail "no demo database $data/MORVA.FDB of vesk95"
log_file=$(ls "$logs"/vesk95-server.*.log 2>/dev/null | head -n 1)
[ -n "$log_file" ] || fail "no log file in $logs"
grep -q "SERVER STARTED on Port $port" "$log_file" || fail "$log_file does not say the server started on $port"

step "health and a first backup on the admin port $admin_port"
curl -sf "http://127.0.0.1:$admin_port/health" >"$work/health.out" || fail "/health did not answer 200"
grep -q '"status":"ok"' "$work/health.out" || { cat "$work/health.out"; fail "/health is not ok"; }
curl -sf -X POST "http://127.0.0.1:$admin_port/backup" >"$work/backup.out" ||
  { cat "$work/backup.out"; fail "POST /backup failed"; }
backup_file=$(ls "$data"/backup/MORVA-*.fbk 2>/dev/null | head -n 1)
[ -n "$backup_file" ] && [ "$(stat -c %U "$backup_file")" = vesk95 ] ||
  { cat "$work/backup.out"; fail "no backup of vesk95 in $data/backup"; }
gbak -c "$backup_file" "$work/restored.fdb" >"$work/restore.out" 2>&1 ||
  { cat "$work/restore.out"; fail "gbak cannot restore $backup_file"; }
curl -sf "http://127.0.0.1:$admin_port/metrics" | grep -q '^vesk95_backups_done_total 1' ||
  fail "/metrics does not count the backup"

step "stopping"
if [ -d /run/systemd/system ]; then
  systemctl stop "$unit_name" || fail "systemctl stop $unit_name failed"
  server_pid=""
  [ "$(systemctl show -p Result --value "$unit_name")" = success ] || fail "$unit_name did not stop cleanly"
else
  kill -TERM "$server_pid"
  read -r -t 60 -u 3 what code stopping || fail "the program did not stop within 60 s of SIGTERM"
  server_pid=""
  wait "$supervisor_pid" || fail "the supervisor failed"
  supervisor_pid=""
  [ "$what $code" = "EXIT 0" ] || { cat "$work/server.out"; fail "the program ended with '$what $code'"; }
  [ "$stopping" = STOPPING ] || fail "the program did not tell the service manager it was stopping"
fi
grep -q "SERVER STOPPED." "$log_file" || fail "$log_file does not say the server stopped"
extra=$(ls -A "$program_folder" | sort | paste -sd' ')
[ "$extra" = "DATA LOG server.txt vesk95-server" ] || fail "the program folder changed: $extra"

# --- remove and purge -----------------------------------------------------
step "removing"
apt-get remove -y "$package" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove failed"; }
[ ! -e "$program_folder" ] && [ ! -e /usr/bin/vesk95-call ] && [ ! -e "$unit" ] || fail "remove left the program, the tool or the unit"
[ -f "$data/MORVA.FDB" ] && [ -f "$log_file" ] || fail "remove did not keep the data and the logs"
getent passwd vesk95 >/dev/null || fail "remove deleted the user"
[ ! -e /etc/systemd/system/$unit_name ] || fail "remove left /etc/systemd/system/$unit_name (taken from copies that install themselves)"

step "purging"
apt-get purge -y "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge failed"; }
known && fail "$package is still known to dpkg after purge"
for p in "$data" "$logs" "$defaults" /etc/vesk95 "$wants"; do
  [ -e "$p" ] || [ -L "$p" ] && fail "purge left $p"
done
getent passwd vesk95 >/dev/null && fail "purge left the user vesk95"
getent group vesk95 >/dev/null && fail "purge left the group vesk95"

step "passed"
