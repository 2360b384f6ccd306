# interop_common.sh: sourced by the interop scripts beside it. The build to use, a scratch
# folder, waits that give up, Quorvel's service or client ready to run, and the end of every
# process a script started (on any exit). Each script prints one line per call:
#   PASS|FAIL  stack  role  with|without WSDL  call -> type value
# and exits 0 only when every line is PASS.
# shellcheck disable=SC2034  # what it sets is read by the scripts that source it

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mktemp -d)
started=()
failures=0

stop_started() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_started EXIT

need() {
  command -v "$1" >/dev/null || { echo "$(basename "$0"): $1 is needed (${2:-apt-get install $1})" >&2; exit 2; }
}

# A port nothing listens on now, for a peer that cannot pick its own.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits at most 15 s for a listener on 127.0.0.1:PORT.
wait_for_port() {

  for _ in $(seq 150); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on 127.0.0.1:$1 after 15 s" >&2
  return 1
}

# Serves the built site with quorvel-httpd on a free port and sets SERVICE_URL to the service.
start_service() {
  local httpd=$build/webserver/quorvel-httpd
  [ -x "$httpd" ] || { echo "$(basename "$0"): build the project first ($httpd is missing)" >&2; exit 2; }
  "$httpd" --root "$build/site" --extension "$build/isapi/QuorvelIsapi.so" --listen 127.0.0.1:0 \
    >"$work/httpd.log" 2>&1 &
  started+=($!)
  local base=""
  for _ in $(seq 150); do
    base=$(sed -n 's|^listening on \(http://[^ ]*\)/$|\1|p' "$work/httpd.log")
    [ -n "$base" ] && break
    sleep 0.1
  done
  [ -n "$base" ] || { echo "$(basename "$0"): quorvel-httpd did not start: $(cat "$work/httpd.log")" >&2; exit 1; }
  SERVICE_URL="$base/bin/Quorvel.dll?Handler=Default"
}

# The service named on the command line, or one started here.
service_url() {
  if [ -n "${1:-}" ]; then SERVICE_URL=$1; else start_service; fi
}

# The service's WSDL with `address` as its soap:address, written to FILE.
write_wsdl() {
  local printer=$build/tests/service/gsoap/quorvel_print_wsdl
  [ -x "$printer" ] || { echo "$(basename "$0"): $printer is missing (it is built with gSOAP installed)" >&2; exit 2; }
  "$printer" "$1" "$2"
}

# Records one result line: report PASS|FAIL text...
report() {
  local verdict=$1
  shift
  printf '%-4s  %s\n' "$verdict" "$*"
  [ "$verdict" = PASS ] || failures=$((failures + 1))
}

# QuorvelClient against HOST:PORT, without a window, bounded: prints its output, exit code kept.
quorvel_client() {
  local client=$build/client/app/QuorvelClient
  [ -x "$client" ] || { echo "$(basename "$0"): $client is missing" >&2; exit 2; }
  QT_QPA_PLATFORM=offscreen timeout 30 "$client" --host "$1" "$2" "$3" 2>&1
}

# Each conversion of the table against a peer server on HOST:PORT: what QuorvelClient prints.
check_quorvel_client() {
  local stack=$1 mode=$2 host=$3 option value expected out
  while read -r option value expected; do
    out=$(quorvel_client "$host" "$option" "$value") || true
    if [ "$out" = "$expected" ]; then
      report PASS "$stack  server  $mode  QuorvelClient $option $value -> $out"
    else
      report FAIL "$stack  server  $mode  QuorvelClient $option $value -> $out (want $expected)"
    fi
  done <<'TABLE'
--f2c 212 100
--c2f 37.5 99.5
--f2c -40 -40
--c2f 100 212
--c2f 1e308 inf
TABLE
}

finish() { exit $((failures > 0)); }
