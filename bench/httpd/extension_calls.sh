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
command -v wrk > /dev/null || { echo "extension_calls: wrk is not installed" >&2; exit 1; }
[ -x "$httpd" ] && [ -f "$extension" ] && [ -f "$site/bin/Quorvel.dll" ] ||
  { echo "extension_calls: build quorvel-httpd QuorvelIsapi QuorvelService in $build first" >&2; exit 1; }

work=$(mktemp -d)
httpd_pid=""
cleanup() {
  [ -n "$httpd_pid" ] && kill "$httpd_pid" 2> /dev/null && wait "$httpd_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "ConTempFah2Cel(212), the 431-byte envelope, keep-alive, wrk $duration per run"
printf "%-8s %12s %14s %12s %8s\n" mode connections "requests/s" "median" wrong
for mode in $modes; do
  "$httpd" --root "$site" --extension "$extension" --listen 127.0.0.1:0 --extension-calls "$mode" \
    > "$work/httpd.out" 2> "$work/httpd.err" &
  httpd_pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/httpd.out" 2> /dev/null && break; sleep 0.05; done
  url=$(sed -n 's/^listening on \(http:\/\/[^ ]*\)$/\1/p' "$work/httpd.out" | head -1)
  [ -n "$url" ] || { echo "extension_calls: quorvel-httpd did not start" >&2; cat "$work/httpd.err" >&2; exit 1; }
  for c in $connections; do
    threads=$(( c < wrk_threads ? c : wrk_threads ))
    out=$(cd bench/service && wrk -t"$threads" -c"$c" -d"$duration" --latency -s soap_post.lua \
      "${url}bin/Quorvel.dll?Handler=Default" -- fah2cel_212.xml 2>&1)
    printf "%-8s %12s %14s %12s %8s\n" "$mode" "$c" \
      "$(awk '/^Requests\/sec/ { print $2 }' <<< "$out")" \
      "$(awk '$1 == "50%" { print $2 }' <<< "$out")" \
      "$(awk '/^wrong answers/ { print $3 }' <<< "$out")"
  done
  kill "$httpd_pid" && wait "$httpd_pid" 2> /dev/null || true
  httpd_pid=""
done
