#!/usr/bin/env bash
# Serves the same 430-byte static file with quorvel-httpd and with nginx (started here with
# its own configuration in a temporary folder, on a free loopback port, as the current user),
# loads each with wrk over keep-alive connections at several connection counts, and prints
# the requests per second of both and their ratio.
#
#   BUILD_DIR=build        where quorvel-httpd and the test extension were built
#   WORKERS=4              I/O threads of quorvel-httpd = worker processes of nginx
#   CONNECTIONS="16 64 256" connection counts
#   DURATION=5s            wrk duration per run
#   WRK_THREADS=4          wrk threads
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
workers=${WORKERS:-4}
connections=${CONNECTIONS:-"16 64 256"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
httpd=$build/webserver/quorvel-httpd
extension=$build/webserver/quorvel_test_extension.so
for tool in wrk nginx curl python3; do
  command -v "$tool" > /dev/null || { echo "compare_nginx: $tool is not installed" >&2; exit 1; }
done
[ -x "$httpd" ] && [ -f "$extension" ] || { echo "compare_nginx: build quorvel-httpd and quorvel_test_extension in $build first" >&2; exit 1; }

work=$(mktemp -d)
httpd_pid=""
nginx_pid=""
cleanup() {
  [ -n "$httpd_pid" ] && kill "$httpd_pid" 2> /dev/null && wait "$httpd_pid" 2> /dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2> /dev/null && wait "$nginx_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site"
python3 - "$work/site/small.html" << 'PY'
import sys
text = "<!DOCTYPE html>\n<html><head><title>Quorvel</title></head><body>\n"
while len(text) < 430 - len("</body></html>\n"):
    text += "q"
text = text[: 430 - len("</body></html>\n")] + "</body></html>\n"
open(sys.argv[1], "w").write(text)
PY
[ "$(stat -c %s "$work/site/small.html")" = 430 ] || { echo "compare_nginx: the test file is not 430 bytes" >&2; exit 1; }

# quorvel-httpd on a port of its own choosing; its first line says which.
"$httpd" --root "$work/site" --extension "$extension" --listen 127.0.0.1:0 --threads "$workers" \
  > "$work/httpd.out" 2> "$work/httpd.err" &
httpd_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/httpd.out" 2> /dev/null && break; sleep 0.05; done
httpd_url=$(sed -n 's/^listening on \(http:\/\/[^ ]*\)$/\1/p' "$work/httpd.out" | head -1)
[ -n "$httpd_url" ] || { echo "compare_nginx: quorvel-httpd did not start" >&2; cat "$work/httpd.err" >&2; exit 1; }

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
# Workers run as the current user (when that is root nginx would otherwise drop to nobody).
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
  types { text/html html; }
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
for _ in $(seq 100); do curl -sf --max-time 2 -o /dev/null "${nginx_url}small.html" && break; sleep 0.05; done

for url in "${httpd_url}small.html" "${nginx_url}small.html"; do
  size=$(curl -s --max-time 10 "$url" | wc -c)
  [ "$size" = 430 ] || { echo "compare_nginx: $url answered $size bytes" >&2; exit 1; }
done

rate() {  # requests per second of one wrk run
  wrk -t"$1" -c"$2" -d"$duration" "$3" | awk '/^Requests\/sec:/ { print $2 }'
}

echo "static file of 430 bytes, keep-alive, $workers worker(s) each, wrk $duration per run"
printf '%-12s %16s %16s %8s\n' connections quorvel-httpd nginx ratio
for c in $connections; do
  t=$(( c < wrk_threads ? c : wrk_threads ))
  q=$(rate "$t" "$c" "${httpd_url}small.html")
  n=$(rate "$t" "$c" "${nginx_url}small.html")
  ratio=$(python3 -c "print(f'{$q / $n:.2f}')")
  printf '%-12s %16s %16s %8s\n' "$c" "$q" "$n" "$ratio"
done
