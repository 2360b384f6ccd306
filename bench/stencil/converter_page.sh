#!/usr/bin/env bash
# The converter page (GET /convert.srf?direction=f2c&value=212, a stencil rendered by
# Quorvel.dll's Page handler from the host's stencil cache) against the SOAP call it mirrors
# (POST ConTempFah2Cel(212) to the Default handler), under wrk at the same keep-alive load on
# one server, taking turns: requests/s and median latency of each round.
#
#   BUILD_DIR=build     where quorvel-httpd, QuorvelIsapi and QuorvelService were built
#   CONNECTIONS=64      keep-alive connections
#   DURATION=5s         wrk duration per round
#   ROUNDS=2            rounds of each, in turn (page, SOAP, page, SOAP, ...)
#   WRK_THREADS=4
#   SERVER_CPUS=0-3 WRK_CPUS=4-7   taskset lists, so that both sides keep their cores
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
connections=${CONNECTIONS:-64}
duration=${DURATION:-5s}
rounds=${ROUNDS:-2}
wrk_threads=${WRK_THREADS:-4}
server_cpus=${SERVER_CPUS:-0-3}
wrk_cpus=${WRK_CPUS:-4-7}
httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so
site=$build/site
source bench/peers.sh
peer_require wrk taskset python3
[ -x "$httpd" ] && [ -f "$extension" ] && [ -f "$site/bin/Quorvel.dll" ] && [ -f "$site/convert.srf" ] ||
  peer_fail "build quorvel-httpd QuorvelIsapi QuorvelService quorvel_site in $build first"

peer_start_listening httpd taskset -c "$server_cpus" "$httpd" --root "$site" --extension "$extension" \
  --listen 127.0.0.1:0
base="http://127.0.0.1:$peer_port"

run() {  # name, then wrk's arguments
  local name=$1 rate p50 _
  shift
  read -r rate p50 _ < <(PEER_CLIENT_CPUS=$wrk_cpus peer_wrk "$peer_work/wrk.$name" "$wrk_threads" "$connections" \
    "$duration" "$@")
  printf "%-6s %8s %14s %10s %8s\n" "$name" "$round" "$rate" "$p50" "$(peer_wrong "$peer_work/wrk.$name")"
}

echo "keep-alive, $connections connections, wrk $duration per round; server on CPUs $server_cpus, wrk on $wrk_cpus"
printf "%-6s %8s %14s %10s %8s\n" what round "requests/s" median-ms wrong
for round in $(seq 1 "$rounds"); do
  run page -s bench/stencil/converter_page.lua "$base/convert.srf?direction=f2c&value=212"
  run soap -s bench/service/soap_post.lua "$base/bin/Quorvel.dll?Handler=Default" -- bench/service/fah2cel_212.xml
done
