#!/usr/bin/env bash
# Serves the same 430-byte static file with quorvel-httpd and with nginx (started here with
# its own configuration in a temporary folder, on a free loopback port, as the current user),
# loads each with wrk over keep-alive connections at several connection counts, and prints
# the requests per second of each and their ratio to nginx, medians of ROUNDS rounds in which
# the servers take turns.
#
#   BUILD_DIR=build        where quorvel-httpd and the test extension were built
#   BUILDS=$BUILD_DIR      build folders whose quorvel-httpd take turns (e.g. "build-old build")
#   WORKERS=4              I/O threads of quorvel-httpd = worker processes of nginx
#   CONNECTIONS="16 64 256" connection counts
#   DURATION=5s            wrk duration per run
#   ROUNDS=1
#   WRK_THREADS=4          wrk threads
#   SERVER_CPUS= CLIENT_CPUS=   taskset core lists for the servers and for wrk (default: any)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers.sh
build=${BUILD_DIR:-build}
workers=${WORKERS:-4}
connections=${CONNECTIONS:-"16 64 256"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
builds=${BUILDS:-$build}
rounds=${ROUNDS:-1}
export PEER_SERVER_CPUS=${SERVER_CPUS:-} PEER_CLIENT_CPUS=${CLIENT_CPUS:-}
peer_require wrk nginx curl python3 taskset
for b in $builds; do
  [ -x "$b/webserver/quorvel-httpd" ] && [ -f "$b/webserver/quorvel_test_extension.so" ] ||
    peer_fail "build quorvel-httpd and quorvel_test_extension in $b first"
done

site=$peer_work/site
mkdir -p "$site"
python3 - "$site/small.html" << 'PY'
import sys
text = "<!DOCTYPE html>\n<html><head><title>Quorvel</title></head><body>\n"
text += "q" * (430 - len(text) - len("</body></html>\n"))
open(sys.argv[1], "w").write(text + "</body></html>\n")
PY
[ "$(stat -c %s "$site/small.html")" = 430 ] || peer_fail "the test file is not 430 bytes"

sides=()
index=0
for b in $builds; do
  index=$((index + 1))
  peer_start_listening "httpd$index" ${PEER_SERVER_CPUS:+taskset -c "$PEER_SERVER_CPUS"} \
    env LD_LIBRARY_PATH="$(realpath "$b")/platform" "$b/webserver/quorvel-httpd" --root "$site" \
    --extension "$b/webserver/quorvel_test_extension.so" --listen 127.0.0.1:0 --threads "$workers"
  printf -v "url_httpd$index" '%s' "http://127.0.0.1:$peer_port/small.html"
  sides+=("httpd$index")
done
peer_start_nginx "$site" "$workers" "types { text/html html; }"
url_nginx="http://127.0.0.1:$nginx_port/small.html"
for side in "${sides[@]}" nginx; do
  url=url_$side
  size=$(curl -s --max-time 10 "${!url}" | wc -c)
  [ "$size" = 430 ] || peer_fail "$side answered $size bytes"
done

echo "static file of 430 bytes, keep-alive, $workers worker(s) each, wrk $duration per run, $rounds round(s), medians"
echo "servers on cores ${PEER_SERVER_CPUS:-any}, wrk on cores ${PEER_CLIENT_CPUS:-any}"
index=0
for b in $builds; do index=$((index + 1)); echo "httpd$index: $b"; done
printf '%-12s' connections
for side in "${sides[@]}" nginx; do printf ' %12s' "$side"; done
for side in "${sides[@]}"; do printf ' %12s' "$side/nginx"; done
printf '\n'
for c in $connections; do
  declare -A rates=() medians=()
  for round in $(seq "$rounds"); do
    for side in "${sides[@]}" nginx; do
      url=url_$side
      read -r rate _ < <(peer_wrk "$peer_work/wrk.$side" "$wrk_threads" "$c" "$duration" "${!url}")
      rates[$side]+="$rate "
    done
  done
  printf '%-12s' "$c"
  for side in "${sides[@]}" nginx; do
    medians[$side]=$(peer_median <<< "${rates[$side]}")
    printf ' %12s' "${medians[$side]}"
  done
  for side in "${sides[@]}"; do printf ' %12s' "$(peer_ratio "${medians[$side]}" "${medians[nginx]}")"; done
  printf '\n'
done
