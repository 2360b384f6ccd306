# peers.sh: what the benchmark scripts share, sourced by them: tool checks, a scratch folder
# cleaned up on exit with every server started, free loopback ports, servers that announce
# "listening on http://127.0.0.1:PORT/" (quorvel-httpd, the gSOAP peer), nginx with its own
# configuration as the current user, and wrk runs.

peer_work=$(mktemp -d)
peer_pids=()

peer_fail() { echo "$(basename "$0"): $*" >&2; exit 1; }

peer_require() {
  local tool
  for tool; do command -v "$tool" > /dev/null || peer_fail "$tool is not installed"; done
}

peer_cleanup() {
  local pid
  for pid in "${peer_pids[@]}"; do kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null || true; done
  rm -rf "$peer_work"
}
trap peer_cleanup EXIT

peer_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# peer_start_listening NAME COMMAND...: runs a server that prints its address first; sets
# peer_port and peer_pid. Its output goes to $peer_work/NAME.out and NAME.err.
peer_start_listening() {
  local name=$1 _
  shift
  "$@" > "$peer_work/$name.out" 2> "$peer_work/$name.err" &
  peer_pid=$!
  peer_pids+=("$peer_pid")
  for _ in $(seq 200); do grep -q '^listening on' "$peer_work/$name.out" 2> /dev/null && break; sleep 0.05; done
  peer_port=$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)\/$/\1/p' "$peer_work/$name.out" | head -1)
  [ -n "$peer_port" ] || { cat "$peer_work/$name.err" >&2; peer_fail "$name did not start"; }
}

# peer_start_nginx ROOT WORKERS TYPES: nginx serving ROOT on two free ports, keep-alive on
# $nginx_port and every connection closed after one answer on $nginx_close_port. TYPES is the
# body of its `types` block or a default_type line. PEER_NGINX_CONNECTIONS (default 4096) is
# each worker's connection limit; PEER_SERVER_CPUS, when set, the cores nginx runs on.
peer_start_nginx() {
  local root=$1 workers=$2 types=$3 dir=$peer_work/nginx user_line="" _
  nginx_port=$(peer_free_port)
  nginx_close_port=$(peer_free_port)
  mkdir -p "$dir/logs" "$dir/tmp"
  [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
  cat > "$dir/nginx.conf" << CONF
$user_line
worker_processes $workers;
worker_rlimit_nofile $(( ${PEER_NGINX_CONNECTIONS:-4096} * 2 ));
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections ${PEER_NGINX_CONNECTIONS:-4096}; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  $types
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$nginx_port; root $root; }
  server { listen 127.0.0.1:$nginx_close_port; root $root; keepalive_timeout 0; }
}
CONF
  ${PEER_SERVER_CPUS:+taskset -c "$PEER_SERVER_CPUS"} nginx -p "$dir" -e "$dir/logs/error.log" -c "$dir/nginx.conf" &
  peer_pids+=("$!")
  for _ in $(seq 100); do curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$nginx_port/" && return 0; sleep 0.05; done
  peer_fail "nginx did not start"
}

# peer_rate THREADS CONNECTIONS DURATION WRK-ARGUMENTS...: requests per second of one run (the
# arguments in wrk's own order: options, the URL, then "--" and a script's arguments).
peer_rate() {
  local rate _
  read -r rate _ < <(peer_wrk "$peer_work/wrk.rate" "$@")
  echo "$rate"
}

# peer_wrk OUTPUT THREADS CONNECTIONS DURATION WRK-ARGUMENTS...: one wrk run with latencies,
# on the cores of PEER_CLIENT_CPUS when set, its output kept in OUTPUT; prints "requests/s
# p50-ms p99-ms".
peer_wrk() {
  local out=$1 threads=$2 connections=$3 duration=$4
  shift 4
  (( threads > connections )) && threads=$connections
  ${PEER_CLIENT_CPUS:+taskset -c "$PEER_CLIENT_CPUS"} wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" \
    > "$out" 2>&1 || true
  awk 'function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
       /^Requests\/sec:/ { rate = $2 } $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) }
       END { printf "%s %s %s\n", rate + 0, p50 + 0, p99 + 0 }' "$out"
}

# peer_sample_accept_queue PORT OUT: from a second on, every 0.1 s until killed, the connections
# waiting to be accepted on the listeners of PORT, a line each into OUT: where a loaded server
# lets its clients wait, in the kernel's queue or in its own.
peer_sample_accept_queue() {
  sleep 1
  while :; do
    ss -ltnH "sport = :$1" | awk '{ s += $2 } END { print s + 0 }'
    sleep 0.1
  done > "$2"
}

# peer_mean FILE: the mean of the numbers in FILE, one a line; 0 for none.
peer_mean() { awk '{ s += $1 } END { printf "%.0f\n", NR ? s / NR : 0 }' "$1"; }

# peer_wrong OUTPUT: the wrong answers that a checking wrk script (soap_post.lua,
# converter_page.lua) counted in the run kept in OUTPUT; "?" when it reported none.
peer_wrong() { awk '/^wrong answers:/ { n = $3 } END { print (n == "" ? "?" : n) }' "$1"; }

# peer_median: the median of the numbers on standard input (separated by spaces or lines).
peer_median() {
  tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peer_ratio() { python3 -c "print(f'{$1 / $2:.2f}' if $2 else 'n/a')"; }
