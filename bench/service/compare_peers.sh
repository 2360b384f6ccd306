#!/usr/bin/env bash
# The conversion service and its client side by side with their peers, in one run:
#   server  our stack (quorvel-httpd + QuorvelIsapi.so + Quorvel.dll) against the multi-threaded
#           gSOAP server of the same contract: wrk POSTing the client's exact 431-byte envelope
#           over keep-alive connections, every answer checked, at several connection counts
#   client  conversions per second over one keep-alive connection with one proxy: the system
#           client (quorvel_client_bench) against the gSOAP client, each calling both servers
#   wsdl    the cached WSDL page against nginx serving the same bytes as a static file
#           (nginx started here with its own configuration in a temporary folder)
#   load    256 connections for 30 s of checked calls (quorvel_soap_load), resident memory of
#           quorvel-httpd before and after the warm-up and after the load
#
#   BUILD_DIR=build          the build folder (everything below must be built in it)
#   SECTIONS="server client wsdl load"
#   CONNECTIONS="16 64 256"  wrk connection counts
#   DURATION=5s              wrk duration per run
#   WRK_THREADS=4            wrk threads
#   CALLS=20000              calls per client measurement
#   LOAD_CONNECTIONS=256 LOAD_SECONDS=30 WARMUP_SECONDS=5
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/service
build=${BUILD_DIR:-build}
sections=${SECTIONS:-"server client wsdl load"}
connections=${CONNECTIONS:-"16 64 256"}
duration=${DURATION:-5s}
wrk_threads=${WRK_THREADS:-4}
calls=${CALLS:-20000}
load_connections=${LOAD_CONNECTIONS:-256}
load_seconds=${LOAD_SECONDS:-30}
warmup_seconds=${WARMUP_SECONDS:-5}

httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so
site=$build/site
gsoap_server=$build/tests/service/gsoap/quorvel_gsoap_server
gsoap_client=$build/tests/service/gsoap/quorvel_gsoap_client
soap_load=$build/tests/service/quorvel_soap_load
client_bench=$build/bench/service/quorvel_client_bench
envelope=$here/fah2cel_212.xml
service_path="/bin/Quorvel.dll?Handler=Default"

fail() { echo "compare_peers: $*" >&2; exit 1; }
for tool in wrk nginx curl python3; do
  command -v "$tool" > /dev/null || fail "$tool is not installed"
done
for file in "$httpd" "$gsoap_server" "$gsoap_client" "$soap_load"; do
  [ -x "$file" ] || fail "$file is missing: build quorvel-httpd QuorvelIsapi QuorvelService quorvel_gsoap_server quorvel_gsoap_client quorvel_soap_load quorvel_client_bench in $build"
done
if [[ " $sections " == *" client "* ]] && [ ! -x "$client_bench" ]; then
  echo "compare_peers: $client_bench is missing (the client needs QUORVEL_BUILD_GUI): no client section" >&2
  sections=${sections/client/}
fi
[ -f "$extension" ] && [ -f "$site/bin/Quorvel.dll" ] || fail "build QuorvelIsapi and QuorvelService in $build first"
[ "$(stat -c %s "$envelope")" = 431 ] || fail "$envelope is not the 431-byte envelope"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server that prints "listening on http://127.0.0.1:PORT/" first; sets $port, $pid.
start_listening() {
  local name=$1; shift
  "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do grep -q '^listening on' "$work/$name.out" 2> /dev/null && break; sleep 0.05; done
  port=$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)\/$/\1/p' "$work/$name.out" | head -1)
  [ -n "$port" ] || { cat "$work/$name.err" >&2; fail "$name did not start"; }
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}' if $2 else 'n/a')"; }

start_listening httpd "$httpd" --root "$site" --extension "$extension" --listen 127.0.0.1:0
httpd_port=$port httpd_pid=$pid
start_listening gsoap "$gsoap_server" --port 0
gsoap_port=$port
rss_start=$(rss_kib "$httpd_pid")

for p in "$httpd_port" "$gsoap_port"; do
  answer=$(curl -s --max-time 10 -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: "#ConTempFah2Cel"' \
    --data-binary @"$envelope" "http://127.0.0.1:$p$service_path")
  [[ $answer == *'>100</return>'* ]] || fail "port $p answered: $answer"
done

echo "machine: $(nproc) processors; quorvel-httpd and gSOAP with their default thread settings"

if [[ " $sections " == *" server "* ]]; then
  echo
  echo "== server: ConTempFah2Cel(212), the exact 431-byte envelope, keep-alive, wrk $duration per run"
  printf '%-12s %14s %14s %7s   %s\n' connections ours gsoap ratio "errors (ours / gsoap)"
  for c in $connections; do
    t=$(( c < wrk_threads ? c : wrk_threads ))
    for side in ours gsoap; do
      p=$([ $side = ours ] && echo "$httpd_port" || echo "$gsoap_port")
      wrk -t"$t" -c"$c" -d"$duration" -s "$here/soap_post.lua" "http://127.0.0.1:$p$service_path" -- "$envelope" \
        > "$work/wrk.$side" 2>&1 || true
      rate=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.$side")
      wrong=$(awk '/^wrong answers:/ { print $3 }' "$work/wrk.$side")
      sockets=$(awk '/Socket errors:/ { sub(/.*Socket errors: /, ""); print }' "$work/wrk.$side")
      non2xx=$(awk '/Non-2xx/ { print $NF }' "$work/wrk.$side")
      printf -v "rate_$side" '%s' "${rate:-0}"
      printf -v "errors_$side" '%s' "wrong ${wrong:-?}${non2xx:+, non-2xx $non2xx}${sockets:+, sockets: $sockets}"
    done
    printf '%-12s %14s %14s %7s   %s / %s\n' "$c" "$rate_ours" "$rate_gsoap" "$(ratio "$rate_ours" "$rate_gsoap")" \
      "$errors_ours" "$errors_gsoap"
  done
fi

if [[ " $sections " == *" client "* ]]; then
  echo
  echo "== client: $calls calls, one proxy, one keep-alive connection (conversions/s)"
  printf '%-16s %14s %14s %7s\n' server "QuorvelClient" gsoap-client ratio
  for side in ours gsoap; do
    p=$([ $side = ours ] && echo "$httpd_port" || echo "$gsoap_port")
    name=$([ $side = ours ] && echo "quorvel-httpd" || echo "gsoap-server")
    mine=$("$client_bench" --host "127.0.0.1:$p" --calls "$calls" | awk '/^conversions\/s/ { print $2 }')
    theirs=$("$gsoap_client" "http://127.0.0.1:$p$service_path" --f2c 212 --c2f 37.5 --repeat $(( calls / 2 )) \
      | awk '/^conversions\/s/ { print $2 }')
    printf '%-16s %14s %14s %7s\n' "$name" "$mine" "$theirs" "$(ratio "$mine" "$theirs")"
  done
fi

if [[ " $sections " == *" wsdl "* ]]; then
  echo
  wsdl_url="http://127.0.0.1:$httpd_port$service_path&wsdl"
  curl -s --max-time 10 -o "$work/first.wsdl" "$wsdl_url"
  sleep 0.2  # the page is stored as the first session ends
  curl -s --max-time 10 -o "$work/second.wsdl" "$wsdl_url"
  cmp -s "$work/first.wsdl" "$work/second.wsdl" || fail "the cached WSDL differs from the first"
  mkdir -p "$work/static/bin" "$work/nginx/logs" "$work/nginx/tmp"
  cp "$work/first.wsdl" "$work/static/bin/Quorvel.dll"
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  user_line=""
  [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
  cat > "$work/nginx/nginx.conf" << CONF
$user_line
worker_processes auto;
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
  default_type "text/xml; charset=utf-8";
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$nginx_port; root $work/static; }
  server { listen 127.0.0.1:$((nginx_port + 1)); root $work/static; keepalive_timeout 0; }
}
CONF
  nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
  pids+=("$!")
  nginx_url="http://127.0.0.1:$nginx_port$service_path&wsdl"
  nginx_close_url="http://127.0.0.1:$((nginx_port + 1))$service_path&wsdl"
  for _ in $(seq 100); do curl -sf -o /dev/null "$nginx_url" && break; sleep 0.05; done
  curl -s -o "$work/nginx.wsdl" "$nginx_url"
  cmp -s "$work/first.wsdl" "$work/nginx.wsdl" || fail "nginx does not serve the same bytes"
  echo "== wsdl: the cached WSDL page ($(stat -c %s "$work/first.wsdl") bytes) against nginx, wrk $duration per run"
  echo "   (a cached page is sent from its file and the connection closed after it; nginx is measured"
  echo "    with keep-alive and without, the second being the same connection pattern)"
  printf '%-12s %14s %14s %14s %9s %9s\n' connections ours nginx nginx-close ratio ratio-close
  for c in $connections; do
    t=$(( c < wrk_threads ? c : wrk_threads ))
    ours=$(wrk -t"$t" -c"$c" -d"$duration" "$wsdl_url" | awk '/^Requests\/sec:/ { print $2 }')
    theirs=$(wrk -t"$t" -c"$c" -d"$duration" "$nginx_url" | awk '/^Requests\/sec:/ { print $2 }')
    closing=$(wrk -t"$t" -c"$c" -d"$duration" "$nginx_close_url" | awk '/^Requests\/sec:/ { print $2 }')
    printf '%-12s %14s %14s %14s %9s %9s\n' "$c" "$ours" "$theirs" "$closing" "$(ratio "$ours" "$theirs")" \
      "$(ratio "$ours" "$closing")"
  done
fi

if [[ " $sections " == *" load "* ]]; then
  echo
  echo "== load: $load_connections connections, checked calls with values of their own"
  rss_before=$(rss_kib "$httpd_pid")
  "$soap_load" --port "$httpd_port" --connections "$load_connections" --seconds "$warmup_seconds" > "$work/warmup" \
    || { cat "$work/warmup"; fail "errors during the warm-up"; }
  rss_warm=$(rss_kib "$httpd_pid")
  echo "warm-up ${warmup_seconds} s: $(cat "$work/warmup")"
  status=0
  "$soap_load" --port "$httpd_port" --connections "$load_connections" --seconds "$load_seconds" > "$work/load" || status=$?
  rss_after=$(rss_kib "$httpd_pid")
  echo "load ${load_seconds} s:   $(cat "$work/load")"
  echo "resident memory of quorvel-httpd (KiB): at start $rss_start, before the warm-up $rss_before," \
    "after the warm-up $rss_warm, after the load $rss_after"
  [ "$status" = 0 ] || fail "the load run had errors"
fi
