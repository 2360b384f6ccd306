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
source bench/peers.sh
build=${BUILD_DIR:-build}
workers=${WORKERS:-4}
connections=${CONNECTIONS:-"16 64 256"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
httpd=$build/webserver/quorvel-httpd
extension=$build/webserver/quorvel_test_extension.so
peer_require wrk nginx curl python3
[ -x "$httpd" ] && [ -f "$extension" ] || peer_fail "build quorvel-httpd and quorvel_test_extension in $build first"

site=$peer_work/site
mkdir -p "$site"
python3 - "$site/small.html" << 'PY'
import sys
text = "<!DOCTYPE html>\n<html><head><title>Quorvel</title></head><body>\n"
text += "q" * (430 - len(text) - len("</body></html>\n"))
open(sys.argv[1], "w").write(text + "</body></html>\n")
PY
[ "$(stat -c %s "$site/small.html")" = 430 ] || peer_fail "the test file is not 430 bytes"

peer_start_listening httpd "$httpd" --root "$site" --extension "$extension" --listen 127.0.0.1:0 --threads "$workers"
httpd_url="http://127.0.0.1:$peer_port/small.html"
peer_start_nginx "$site" "$workers" "types { text/html html; }"
nginx_url="http://127.0.0.1:$nginx_port/small.html"
for url in "$httpd_url" "$nginx_url"; do
  size=$(curl -s --max-time 10 "$url" | wc -c)
  [ "$size" = 430 ] || peer_fail "$url answered $size bytes"
done

echo "static file of 430 bytes, keep-alive, $workers worker(s) each, wrk $duration per run"
printf '%-12s %16s %16s %8s\n' connections quorvel-httpd nginx ratio
for c in $connections; do
  q=$(peer_rate "$wrk_threads" "$c" "$duration" "$httpd_url")
  n=$(peer_rate "$wrk_threads" "$c" "$duration" "$nginx_url")
  printf '%-12s %16s %16s %8s\n' "$c" "$q" "$n" "$(peer_ratio "$q" "$n")"
done
