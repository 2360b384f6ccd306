#!/usr/bin/env bash
# Requests per second of the extension inside quorvel-httpd, beside nginx serving a static
# file of the same size, in one run:
#   - a minimal synchronous handler (TestHandlers.dll, handler "Sync") over keep-alive;
#   - a page answered from the page cache by file transmission (handler "Cached"); the
#     extension closes the connection after a transmitted page, so nginx is also measured
#     with "Connection: close" for that row.
# nginx is started here with its own configuration in a temporary folder, on a free loopback
# port, as the current user.
#
#   BUILD_DIR=build           where quorvel-httpd, QuorvelIsapi.so and TestHandlers.dll were built
#   WORKERS=4                 I/O threads of quorvel-httpd = worker processes of nginx
#   CONNECTIONS="16 64"       connection counts
#   DURATION=5s               wrk duration per run
#   WRK_THREADS=4             wrk threads
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
workers=${WORKERS:-4}
connections=${CONNECTIONS:-"16 64"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so
handlers=$build/isapi/testing/TestHandlers.dll
for tool in wrk nginx curl python3; do
  command -v "$tool" > /dev/null || { echo "compare_nginx: $tool is not installed" >&2; exit 1; }
done
for file in "$httpd" "$extension" "$handlers"; do
  [ -f "$file" ] || { echo "compare_nginx: $file is missing; build quorvel-httpd, QuorvelIsapi and quorvel_isapi_test_handlers in $build" >&2; exit 1; }
done

work=$(mktemp -d)
httpd_pid=""
nginx_pid=""
cleanup() {
  [ -n "$httpd_pid" ] && kill "$httpd_pid" 2> /dev/null && wait "$httpd_pid" 2> /dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2> /dev/null && wait "$nginx_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/bin" "$work/tmp"
cp "$handlers" "$work/site/bin/TestHandlers.dll"

TMPDIR="$work/tmp" "$httpd" --root "$work/site" --extension "$extension" --listen 127.0.0.1:0 --threads "$workers" \
  > "$work/httpd.out" 2> "$work/httpd.err" &
httpd_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/httpd.out" 2> /dev/null && break; sleep 0.05; done
httpd_url=$(sed -n 's/^listening on \(http:\/\/[^ ]*\)$/\1/p' "$work/httpd.out" | head -1)
[ -n "$httpd_url" ] || { echo "compare_nginx: quorvel-httpd did not start" >&2; cat "$work/httpd.err" >&2; exit 1; }
sync_url="${httpd_url}bin/TestHandlers.dll?Handler=Sync"
cached_url="${httpd_url}bin/TestHandlers.dll?Handler=Cached"

# Static files of the same sizes as the two extension bodies.
# Every fetch is bounded: a server that stops answering ends the run instead of hanging it.
fetch() { curl -s --max-time 10 "$@"; }
sync_body=$(fetch "$sync_url")
fetch -o /dev/null "$cached_url"   # records the page
cached_body=$(fetch "$cached_url")
printf '%s' "$sync_body" > "$work/site/sync.txt"
printf '%s' "$cached_body" > "$work/site/cached.txt"
sync_size=${#sync_body}
cached_size=${#cached_body}

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$work/nginx/nginx.conf" << CONF
$user_line
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  types { text/plain txt; }
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
  }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port/"
for _ in $(seq 100); do curl -sf --max-time 2 -o /dev/null "${nginx_url}sync.txt" && break; sleep 0.05; done
[ "$(fetch "${nginx_url}sync.txt")" = "$sync_body" ] || { echo "compare_nginx: nginx does not serve the file" >&2; exit 1; }

rate() {  # requests per second of one wrk run: threads connections url [header]
  if [ $# -ge 4 ]; then
    wrk -t"$1" -c"$2" -d"$duration" -H "$4" "$3" | awk '/^Requests\/sec:/ { print $2 }'
  else
    wrk -t"$1" -c"$2" -d"$duration" "$3" | awk '/^Requests\/sec:/ { print $2 }'
  fi
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "quorvel-httpd + QuorvelIsapi.so vs nginx, $workers worker(s) each, wrk $duration per run"
echo "synchronous handler (${sync_size}-byte body) vs static file of ${sync_size} bytes, keep-alive"
printf '%-12s %16s %16s %8s\n' connections extension nginx ratio
for c in $connections; do
  t=$(( c < wrk_threads ? c : wrk_threads ))
  e=$(rate "$t" "$c" "$sync_url")
  n=$(rate "$t" "$c" "${nginx_url}sync.txt")
  printf '%-12s %16s %16s %8s\n' "$c" "$e" "$n" "$(ratio "$e" "$n")"
done
echo "cached page by file transmission (${cached_size}-byte body, connection closed after each)"
echo "vs static file of ${cached_size} bytes, nginx with keep-alive and with Connection: close"
printf '%-12s %16s %16s %8s %16s %8s\n' connections extension nginx-keep ratio nginx-close ratio
for c in $connections; do
  t=$(( c < wrk_threads ? c : wrk_threads ))
  e=$(rate "$t" "$c" "$cached_url")
  k=$(rate "$t" "$c" "${nginx_url}cached.txt")
  x=$(rate "$t" "$c" "${nginx_url}cached.txt" "Connection: close")
  printf '%-12s %16s %16s %8s %16s %8s\n' "$c" "$e" "$k" "$(ratio "$e" "$k")" "$x" "$(ratio "$e" "$x")"
done
