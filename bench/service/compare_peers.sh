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

source bench/peers.sh
fail() { peer_fail "$@"; }
peer_require wrk nginx curl python3
for file in "$httpd" "$gsoap_server" "$gsoap_client" "$soap_load"; do
  [ -x "$file" ] || fail "$file is missing: build quorvel-httpd QuorvelIsapi QuorvelService quorvel_gsoap_server quorvel_gsoap_client quorvel_soap_load quorvel_client_bench in $build"
done
if [[ " $sections " == *" client "* ]] && [ ! -x "$client_bench" ]; then
  echo "compare_peers: $client_bench is missing (the client needs QUORVEL_BUILD_GUI): no client section" >&2
  sections=${sections/client/}
fi
[ -f "$extension" ] && [ -f "$site/bin/Quorvel.dll" ] || fail "build QuorvelIsapi and QuorvelService in $build first"
[ "$(stat -c %s "$envelope")" = 431 ] || fail "$envelope is not the 431-byte envelope"
work=$peer_work

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
ratio() { peer_ratio "$@"; }

peer_start_listening httpd "$httpd" --root "$site" --extension "$extension" --listen 127.0.0.1:0
httpd_port=$peer_port httpd_pid=$peer_pid
peer_start_listening gsoap "$gsoap_server" --port 0
gsoap_port=$peer_port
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
  mkdir -p "$work/static/bin"
  cp "$work/first.wsdl" "$work/static/bin/Quorvel.dll"
  peer_start_nginx "$work/static" auto 'default_type "text/xml; charset=utf-8";'
  nginx_url="http://127.0.0.1:$nginx_port$service_path&wsdl"
  nginx_close_url="http://127.0.0.1:$nginx_close_port$service_path&wsdl"
  curl -s -o "$work/nginx.wsdl" "$nginx_url"
  cmp -s "$work/first.wsdl" "$work/nginx.wsdl" || fail "nginx does not serve the same bytes"
  echo "== wsdl: the cached WSDL page ($(stat -c %s "$work/first.wsdl") bytes) against nginx, wrk $duration per run"
  echo "   (a cached page is sent from its file and the connection closed after it; nginx is measured"
  echo "    with keep-alive and without, the second being the same connection pattern)"
  printf '%-12s %14s %14s %14s %9s %9s\n' connections ours nginx nginx-close ratio ratio-close
  for c in $connections; do
    t=$(( c < wrk_threads ? c : wrk_threads ))
    ours=$(peer_rate "$t" "$c" "$duration" "$wsdl_url")
    theirs=$(peer_rate "$t" "$c" "$duration" "$nginx_url")
    closing=$(peer_rate "$t" "$c" "$duration" "$nginx_close_url")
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
