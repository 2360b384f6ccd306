#!/usr/bin/env bash
# What idle keep-alive connections cost: COUNT connections (from several 127.0.0.x source
# addresses) each make one GET of a small static file and then wait, held open at once against
# quorvel-httpd serving the sample site and against nginx serving the same file. Prints each
# server's resident memory per idle connection and, with all of them open, the median time of a
# conversion (quorvel-httpd) or of the same GET (nginx) on a fresh connection.
#
#   BUILDS="build"   build folders to measure, taking turns (e.g. "build-old build")
#   COUNT=19000      idle connections held at once (each side needs one descriptor for each,
#                    within the hard RLIMIT_NOFILE of one process: `ulimit -Hn`)
#   WORKERS=4        I/O threads of quorvel-httpd = worker processes of nginx
#   SOURCES=4        source addresses 127.0.0.2 ... used by the clients
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers.sh
builds=${BUILDS:-build}
count=${COUNT:-19000}
workers=${WORKERS:-4}
sources=${SOURCES:-4}
envelope=bench/service/fah2cel_212.xml
peer_require nginx curl python3
ulimit -n "$(ulimit -Hn)"
(( count + 500 <= $(ulimit -Hn) )) || peer_fail "COUNT=$count needs more descriptors than the hard limit $(ulimit -Hn)"

site=$peer_work/site
mkdir -p "$site"
printf '<!DOCTYPE html>\n<html><body>idle</body></html>\n' > "$site/small.html"

idle() {  # idle NAME PORT PIDS [check options...]
  local name=$1 port=$2 pids=$3
  shift 3
  echo "--- $name"
  python3 bench/httpd/idle_clients.py --port "$port" --pids "$pids" --count "$count" \
    --path /small.html --sources "$sources" "$@"
}

for build in $builds; do
  httpd=$build/webserver/quorvel-httpd
  [ -x "$httpd" ] && [ -f "$build/isapi/QuorvelIsapi.so" ] && [ -f "$build/site/bin/Quorvel.dll" ] ||
    peer_fail "build quorvel-httpd, QuorvelIsapi and QuorvelService in $build first"
  cp -r "$build/site/." "$site/"
  peer_start_listening "httpd-$(basename "$build")" "$httpd" --root "$site" --extension "$build/isapi/QuorvelIsapi.so" \
    --listen 127.0.0.1:0 --threads "$workers" --max-connections "$(( count + 1000 ))" --idle-timeout 600
  idle "quorvel-httpd ($build)" "$peer_port" "$peer_pid" \
    --check-path "/bin/Quorvel.dll?Handler=Default" --check-body "$envelope" \
    --check-header "Content-Type: text/xml; charset=utf-8" --check-header 'SOAPAction: "#ConTempFah2Cel"' \
    --check-expect ">100</return>"
  kill "$peer_pid"; wait "$peer_pid" 2> /dev/null || true
done

PEER_NGINX_CONNECTIONS=$(( count / workers + 1024 )) peer_start_nginx "$site" "$workers" "default_type text/html;"
nginx_master=$(cat "$peer_work/nginx/nginx.pid")
nginx_pids=$(echo "$nginx_master" $(pgrep -P "$nginx_master") | tr ' ' ,)
idle "nginx" "$nginx_port" "$nginx_pids" --check-path /small.html
