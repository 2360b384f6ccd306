#!/usr/bin/env bash
# The SOAP service (quorvel-httpd + QuorvelIsapi.so + Quorvel.dll) under wrk with each place
# HttpExtensionProc can be called from (--extension-calls io and threads), in one run:
# requests/s at several keep-alive connection counts and the median latency of each, one
# connection included (the cost of one request's thread hand-offs shows there unhidden).
#
#   BUILD_DIR=build             where quorvel-httpd, QuorvelIsapi and QuorvelService were built
#   MODES="io threads"          --extension-calls values compared
#   CONNECTIONS="1 16 64 256"   connection counts
#   DURATION=5s                 wrk duration per run
#   WRK_THREADS=4               wrk threads (at most one per connection)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
modes=${MODES:-"io threads"}
connections=${CONNECTIONS:-"1 16 64 256"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so
site=$build/site
source bench/peers.sh
peer_require wrk python3
[ -x "$httpd" ] && [ -f "$extension" ] && [ -f "$site/bin/Quorvel.dll" ] ||
  peer_fail "build quorvel-httpd QuorvelIsapi QuorvelService in $build first"

echo "ConTempFah2Cel(212), the 431-byte envelope, keep-alive, wrk $duration per run"
printf "%-8s %12s %14s %12s %8s\n" mode connections "requests/s" "median-ms" wrong
for mode in $modes; do
  peer_start_listening "httpd-$mode" "$httpd" --root "$site" --extension "$extension" --listen 127.0.0.1:0 \
    --extension-calls "$mode"
  url="http://127.0.0.1:$peer_port/bin/Quorvel.dll?Handler=Default"
  for c in $connections; do
    read -r rate p50 _ < <(peer_wrk "$peer_work/wrk.$mode" "$wrk_threads" "$c" "$duration" \
      -s bench/service/soap_post.lua "$url" -- bench/service/fah2cel_212.xml)
    printf "%-8s %12s %14s %12s %8s\n" "$mode" "$c" "$rate" "$p50" "$(peer_wrong "$peer_work/wrk.$mode")"
  done
  kill "$peer_pid" && wait "$peer_pid" 2> /dev/null || true
done
