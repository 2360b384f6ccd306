#!/usr/bin/env bash
# Requests per second of the extension inside quorvel-httpd, beside nginx serving a static
# file of the same size, in one run:
#   - a minimal synchronous handler (TestHandlers.dll, handler "Sync") over keep-alive;
#   - a page answered from the page cache by file transmission (handler "Cached"); the
#     extension closes the connection after a transmitted page, so nginx is also measured
#     with every connection closed after one answer for that row.
#
#   BUILD_DIR=build           where quorvel-httpd, QuorvelIsapi.so and TestHandlers.dll were built
#   WORKERS=4                 I/O threads of quorvel-httpd = worker processes of nginx
#   CONNECTIONS="16 64"       connection counts
#   DURATION=5s               wrk duration per run
#   WRK_THREADS=4             wrk threads
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers.sh
build=${BUILD_DIR:-build}
workers=${WORKERS:-4}
connections=${CONNECTIONS:-"16 64"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so
handlers=$build/isapi/testing/TestHandlers.dll
peer_require wrk nginx curl python3
for file in "$httpd" "$extension" "$handlers"; do
  [ -f "$file" ] || peer_fail "$file is missing; build quorvel-httpd, QuorvelIsapi and quorvel_isapi_test_handlers in $build"
done

site=$peer_work/site
mkdir -p "$site/bin" "$peer_work/tmp"
cp "$handlers" "$site/bin/TestHandlers.dll"
TMPDIR="$peer_work/tmp" peer_start_listening httpd "$httpd" --root "$site" --extension "$extension" \
  --listen 127.0.0.1:0 --threads "$workers"
httpd_url="http://127.0.0.1:$peer_port/"
sync_url="${httpd_url}bin/TestHandlers.dll?Handler=Sync"
cached_url="${httpd_url}bin/TestHandlers.dll?Handler=Cached"

# Static files of the same sizes as the two extension bodies. Every fetch is bounded: a
# server that stops answering ends the run instead of hanging it.
fetch() { curl -s --max-time 10 "$@"; }
sync_body=$(fetch "$sync_url")
fetch -o /dev/null "$cached_url"   # records the page
cached_body=$(fetch "$cached_url")
printf '%s' "$sync_body" > "$site/sync.txt"
printf '%s' "$cached_body" > "$site/cached.txt"

peer_start_nginx "$site" "$workers" "types { text/plain txt; }"
nginx_url="http://127.0.0.1:$nginx_port/"
nginx_close_url="http://127.0.0.1:$nginx_close_port/"
[ "$(fetch "${nginx_url}sync.txt")" = "$sync_body" ] || peer_fail "nginx does not serve the file"

echo "quorvel-httpd + QuorvelIsapi.so vs nginx, $workers worker(s) each, wrk $duration per run"
echo "synchronous handler (${#sync_body}-byte body) vs static file of ${#sync_body} bytes, keep-alive"
printf '%-12s %16s %16s %8s\n' connections extension nginx ratio
for c in $connections; do
  e=$(peer_rate "$wrk_threads" "$c" "$duration" "$sync_url")
  n=$(peer_rate "$wrk_threads" "$c" "$duration" "${nginx_url}sync.txt")
  printf '%-12s %16s %16s %8s\n' "$c" "$e" "$n" "$(peer_ratio "$e" "$n")"
done
echo "cached page by file transmission (${#cached_body}-byte body, connection closed after each)"
echo "vs static file of ${#cached_body} bytes, nginx with keep-alive and closing after each answer"
printf '%-12s %16s %16s %8s %16s %8s\n' connections extension nginx-keep ratio nginx-close ratio
for c in $connections; do
  e=$(peer_rate "$wrk_threads" "$c" "$duration" "$cached_url")
  k=$(peer_rate "$wrk_threads" "$c" "$duration" "${nginx_url}cached.txt")
  x=$(peer_rate "$wrk_threads" "$c" "$duration" "${nginx_close_url}cached.txt")
  printf '%-12s %16s %16s %8s %16s %8s\n' "$c" "$e" "$k" "$(peer_ratio "$e" "$k")" "$x" "$(peer_ratio "$e" "$x")"
done
