#!/usr/bin/env bash
# The conversion service and its client side by side with their peers, in one run:
#   server  our stack (quorvel-httpd + QuorvelIsapi.so + Quorvel.dll) against the multi-threaded
#           gSOAP server of the same contract: wrk POSTing the client's exact 431-byte envelope
#           over keep-alive connections, every answer checked, at several connection counts;
#           requests/s and the 99th percentile latency, medians of ROUNDS rounds taken in turns
#   client  conversions per second over one keep-alive connection with one proxy: the system
#           client (quorvel_client_bench) against the gSOAP client, each calling both servers
#   wsdl    the cached WSDL page against nginx serving the same bytes as a static file
#           (nginx started here with its own configuration in a temporary folder); requests/s
#           and median latency, medians of ROUNDS rounds taken in turns
#   load    256 connections for 30 s of checked calls (quorvel_soap_load), resident memory of
#           quorvel-httpd before and after the warm-up and after the load
#
#   BUILD_DIR=build          the build folder (everything below must be built in it)
#   BUILDS=$BUILD_DIR        build folders whose quorvel-httpd take turns in the server and wsdl
#                            sections (e.g. "build-old build"); the first serves the other sections
#   SECTIONS="server client wsdl load"
#   CONNECTIONS="16 64 256"  wrk connection counts
#   DURATION=5s              wrk duration per run
#   ROUNDS=1                 rounds of the server and wsdl sections
#   WRK_THREADS=4            wrk threads
#   SERVER_CPUS= CLIENT_CPUS=   taskset core lists for the servers and for wrk (default: any)
#   CALLS=20000              calls per client measurement
#   LOAD_CONNECTIONS=256 LOAD_SECONDS=30 WARMUP_SECONDS=5
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/service
build=${BUILD_DIR:-build}
builds=${BUILDS:-$build}
sections=${SECTIONS:-"server client wsdl load"}
connections=${CONNECTIONS:-"16 64 256"}
duration=${DURATION:-5s}
rounds=${ROUNDS:-1}
wrk_threads=${WRK_THREADS:-4}
calls=${CALLS:-20000}
load_connections=${LOAD_CONNECTIONS:-256}
load_seconds=${LOAD_SECONDS:-30}
warmup_seconds=${WARMUP_SECONDS:-5}
export PEER_SERVER_CPUS=${SERVER_CPUS:-}  # nginx too
client_cpus=${CLIENT_CPUS:-}
server_pin=() client_pin=()
[ -n "$PEER_SERVER_CPUS" ] && server_pin=(taskset -c "$PEER_SERVER_CPUS")
[ -n "$client_cpus" ] && client_pin=(taskset -c "$client_cpus")

gsoap_server=$build/tests/service/gsoap/quorvel_gsoap_server
gsoap_client=$build/tests/service/gsoap/quorvel_gsoap_client
soap_load=$build/tests/service/quorvel_soap_load
client_bench=$build/bench/service/quorvel_client_bench
envelope=$here/fah2cel_212.xml
service_path="/bin/Quorvel.dll?Handler=Default"

source bench/peers.sh
fail() { peer_fail "$@"; }
peer_require wrk nginx curl python3 taskset ss
for file in "$gsoap_server" "$gsoap_client" "$soap_load"; do
  [ -x "$file" ] || fail "$file is missing: build quorvel_gsoap_server quorvel_gsoap_client quorvel_soap_load quorvel_client_bench in $build"
done
for b in $builds; do
  [ -x "$b/webserver/quorvel-httpd" ] && [ -f "$b/isapi/QuorvelIsapi.so" ] && [ -f "$b/site/bin/Quorvel.dll" ] ||
    fail "build quorvel-httpd QuorvelIsapi QuorvelService in $b first"
done
if [[ " $sections " == *" client "* ]] && [ ! -x "$client_bench" ]; then
  echo "compare_peers: $client_bench is missing (the client needs QUORVEL_BUILD_GUI): no client section" >&2
  sections=${sections/client/}
fi
[ "$(stat -c %s "$envelope")" = 431 ] || fail "$envelope is not the 431-byte envelope"
work=$peer_work

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
ratio() { peer_ratio "$@"; }
median() { peer_median; }

# One quorvel-httpd per build folder (named by its index: ours1, ours2, ...), the first one also
# serving the client and load sections.
sides=()
index=0
for b in $builds; do
  index=$((index + 1))
  peer_start_listening "ours$index" "${server_pin[@]}" env LD_LIBRARY_PATH="$(realpath "$b")/platform" \
    "$b/webserver/quorvel-httpd" --root "$b/site" \
    --extension "$b/isapi/QuorvelIsapi.so" --listen 127.0.0.1:0
  printf -v "port_ours$index" '%s' "$peer_port"
  [ $index = 1 ] && { httpd_port=$peer_port httpd_pid=$peer_pid; }
  sides+=("ours$index")
done
peer_start_listening gsoap "${server_pin[@]}" "$gsoap_server" --port 0
port_gsoap=$peer_port
rss_start=$(rss_kib "$httpd_pid")

for side in "${sides[@]}" gsoap; do
  p=port_$side
  answer=$(curl -s --max-time 10 -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: "#ConTempFah2Cel"' \
    --data-binary @"$envelope" "http://127.0.0.1:${!p}$service_path")
  [[ $answer == *'>100</return>'* ]] || fail "$side answered: $answer"
done

echo "machine: $(nproc) processors; quorvel-httpd and gSOAP with their default thread settings"
echo "servers on cores ${PEER_SERVER_CPUS:-any}, wrk on cores ${client_cpus:-any}; $rounds round(s), medians"
index=0
for b in $builds; do index=$((index + 1)); echo "ours$index: $b"; done

# wrk_run NAME THREADS CONNECTIONS URL [ARGS...]: one wrk run into $work/wrk.NAME; prints
# "requests/s p50-ms p99-ms".
wrk_run() {
  local name=$1
  shift
  PEER_CLIENT_CPUS=$client_cpus peer_wrk "$work/wrk.$name" "$1" "$2" "$duration" "${@:3}"
}

if [[ " $sections " == *" server "* ]]; then
  echo
  echo "== server: ConTempFah2Cel(212), the exact 431-byte envelope, keep-alive, wrk $duration per run"
  printf '%-6s' conns
  for side in "${sides[@]}" gsoap; do printf ' %10s %8s' "$side" p99ms; done
  for side in "${sides[@]}"; do printf ' %7s' "$side/gs"; done
  printf '   %s\n' "errors"
  for c in $connections; do
    declare -A rates=() p99s=()
    errors=""
    for round in $(seq "$rounds"); do
      for side in "${sides[@]}" gsoap; do
        p=port_$side
        read -r rate _ p99 < <(wrk_run "$side" "$wrk_threads" "$c" -s "$here/soap_post.lua" \
          "http://127.0.0.1:${!p}$service_path" -- "$envelope")
        rates[$side]+="$rate " p99s[$side]+="$p99 "
        wrong=$(peer_wrong "$work/wrk.$side")
        sockets=$(awk '/Socket errors:/ { sub(/.*Socket errors: /, ""); print }' "$work/wrk.$side")
        non2xx=$(awk '/Non-2xx/ { print $NF }' "$work/wrk.$side")
        [ "${wrong:-?}" = 0 ] && [ -z "$non2xx$sockets" ] ||
          errors+="$side: wrong ${wrong:-?}${non2xx:+, non-2xx $non2xx}${sockets:+, sockets: $sockets}; "
      done
    done
    printf '%-6s' "$c"
    declare -A medians=()
    for side in "${sides[@]}" gsoap; do
      medians[$side]=$(median <<< "${rates[$side]}")
      printf ' %10s %8s' "${medians[$side]}" "$(median <<< "${p99s[$side]}")"
    done
    for side in "${sides[@]}"; do printf ' %7s' "$(ratio "${medians[$side]}" "${medians[gsoap]}")"; done
    printf '   %s\n' "${errors:-none}"
  done
fi

if [[ " $sections " == *" client "* ]]; then
  echo
  echo "== client: $calls calls, one proxy, one keep-alive connection (conversions/s)"
  printf '%-16s %14s %14s %7s\n' server "QuorvelClient" gsoap-client ratio
  for side in ours gsoap; do
    p=$([ $side = ours ] && echo "$httpd_port" || echo "$port_gsoap")
    name=$([ $side = ours ] && echo "quorvel-httpd" || echo "gsoap-server")
    mine=$("$client_bench" --host "127.0.0.1:$p" --calls "$calls" | awk '/^conversions\/s/ { print $2 }')
    theirs=$("$gsoap_client" "http://127.0.0.1:$p$service_path" --f2c 212 --c2f 37.5 --repeat $(( calls / 2 )) \
      | awk '/^conversions\/s/ { print $2 }')
    printf '%-16s %14s %14s %7s\n' "$name" "$mine" "$theirs" "$(ratio "$mine" "$theirs")"
  done
fi

if [[ " $sections " == *" wsdl "* ]]; then
  echo
  wsdl_path="$service_path&wsdl"
  for side in "${sides[@]}"; do
    p=port_$side
    curl -s --max-time 10 -o "$work/first.wsdl" "http://127.0.0.1:${!p}$wsdl_path"
    sleep 0.2  # the page is stored as the first session ends
    curl -s --max-time 10 -o "$work/second.wsdl" "http://127.0.0.1:${!p}$wsdl_path"
    cmp -s "$work/first.wsdl" "$work/second.wsdl" || fail "$side: the cached WSDL differs from the first"
  done
  mkdir -p "$work/static/bin"
  cp "$work/first.wsdl" "$work/static/bin/Quorvel.dll"
  peer_start_nginx "$work/static" auto 'default_type "text/xml; charset=utf-8";'
  port_nginx=$nginx_port port_nginx_close=$nginx_close_port
  curl -s -o "$work/nginx.wsdl" "http://127.0.0.1:$nginx_port$wsdl_path"
  cmp -s "$work/first.wsdl" "$work/nginx.wsdl" || fail "nginx does not serve the same bytes"
  echo "== wsdl: the cached WSDL page ($(stat -c %s "$work/first.wsdl") bytes) against nginx, wrk $duration per run"
  echo "   (a cached page is sent from its file and the connection closed after it; nginx is measured"
  echo "    with keep-alive and without, the second being the same connection pattern; queued: the"
  echo "    connections waiting to be accepted, on average)"
  printf '%-6s' conns
  for side in "${sides[@]}" nginx nginx_close; do printf ' %11s %7s %6s' "$side" p50ms queued; done
  for side in "${sides[@]}"; do printf ' %9s %9s' "$side/ngx" "$side/close"; done
  printf '\n'
  for c in $connections; do
    declare -A rates=() p50s=() queues=()
    for round in $(seq "$rounds"); do
      for side in "${sides[@]}" nginx nginx_close; do
        p=port_$side
        peer_sample_accept_queue "${!p}" "$work/queue.$side" &
        sampler=$!
        read -r rate p50 _ < <(wrk_run "$side" "$wrk_threads" "$c" "http://127.0.0.1:${!p}$wsdl_path")
        kill "$sampler"
        wait "$sampler" 2> /dev/null || true
        rates[$side]+="$rate " p50s[$side]+="$p50 " queues[$side]+="$(peer_mean "$work/queue.$side") "
      done
    done
    printf '%-6s' "$c"
    declare -A medians=()
    for side in "${sides[@]}" nginx nginx_close; do
      medians[$side]=$(median <<< "${rates[$side]}")
      printf ' %11s %7s %6s' "${medians[$side]}" "$(median <<< "${p50s[$side]}")" "$(median <<< "${queues[$side]}")"
    done
    for side in "${sides[@]}"; do
      printf ' %9s %9s' "$(ratio "${medians[$side]}" "${medians[nginx]}")" "$(ratio "${medians[$side]}" "${medians[nginx_close]}")"
    done
    printf '\n'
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
