#!/usr/bin/env bash
# slow_read.sh: a slow-read attack (slowhttptest -X: a tiny advertised receive window, a few
# bytes read per second, several requests pipelined on each connection) against quorvel-httpd
# (with QuorvelIsapi.so, serving a copy of the sample site as scripts/start does, plus a large
# static file to be read slowly), then the same attack against nginx serving the same folder.
# During the attack and after its connections have closed, a probe makes one normal request
# about every second (curl, a small page of the site). The goal: every probe is answered, each
# in under GOAL_MS, and the server is still alive afterwards.
#
# Needs: slowhttptest (Debian package `slowhttptest`; the script installs it with apt-get when
# run as root), nginx, curl, taskset, python3; quorvel-httpd, QuorvelIsapi, QuorvelService
# and quorvel_site built in BUILD_DIR. It raises the descriptor limit (ulimit -n) for itself,
# both servers and the attacker.
#
# Reading the result: a block per server (the attacker's report, the probes, the server's
# descriptors and resident memory before, at the peak and after), then both side by side.
# "kept serving" counts the probes answered 200 with the right length; the latencies are
# those of the answered probes (median and max, ms). A server that died is reported with its
# exit status or signal, when it happened and the end of its error output. Exit status 0 when
# quorvel-httpd met the goal, 1 when it did not (nginx is the reference and decides nothing).
#
#   BUILD_DIR=build          where quorvel-httpd, QuorvelIsapi and QuorvelService were built
#   SERVERS="quorvel-httpd nginx"
#   CONNECTIONS=4000         attack connections
#   ATTACK_SECONDS=90        attack length
#   PIPELINE=10              requests pipelined on each attack connection (slowhttptest -k)
#   FILE_KB=300              size of the file the attack reads
#   RATE=500                 attack connections opened per second
#   WINDOW="1 512"           range of the advertised receive window (bytes)
#   READ_BYTES=32 READ_INTERVAL=1   the attacker reads READ_BYTES every READ_INTERVAL seconds
#   AFTER_PROBES=15          probes after the attack's connections have closed
#   SETTLE_SECONDS=30        longest wait for the server to close the attack's connections
#   GOAL_MS=10               the longest a probe may take
#   WORKERS=4                I/O threads of quorvel-httpd = worker processes of nginx
#   SERVER_CPUS ATTACK_CPUS PROBE_CPUS   cores (taskset lists); by default the servers get
#                            0..WORKERS-1, the attacker the next core, the probe the one after
#   NOFILE=65536             descriptor limit set for everything started here (the hard limit
#                            when it cannot be raised, as long as it fits CONNECTIONS)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers.sh
source bench/reliability/reliability.sh

build=${BUILD_DIR:-build}
servers=${SERVERS:-"quorvel-httpd nginx"}
connections=${CONNECTIONS:-4000}
attack_seconds=${ATTACK_SECONDS:-90}
pipeline=${PIPELINE:-10}
file_kb=${FILE_KB:-300}
rate=${RATE:-500}
read -r window_low window_high <<< "${WINDOW:-1 512}"
read_bytes=${READ_BYTES:-32}
read_interval=${READ_INTERVAL:-1}
after_probes=${AFTER_PROBES:-15}
settle_seconds=${SETTLE_SECONDS:-30}
goal_ms=${GOAL_MS:-10}
workers=${WORKERS:-4}
nofile=${NOFILE:-65536}
probe_path=/index.html
attack_path=/slow_read.html
httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so

if ! command -v slowhttptest > /dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq slowhttptest > /dev/null
fi
peer_require slowhttptest nginx curl taskset python3
[ -x "$httpd" ] && [ -f "$extension" ] && [ -f "$build/site/bin/Quorvel.dll" ] && [ -f "$build/site/index.html" ] ||
  peer_fail "build quorvel-httpd QuorvelIsapi QuorvelService quorvel_site in $build first"

# Each side holds a descriptor per attack connection; a lower hard limit that still fits is kept.
needed=$(( connections + 1024 ))
(( $(ulimit -Hn) >= nofile )) || ulimit -Hn "$nofile" 2> /dev/null || nofile=$(ulimit -Hn)
(( nofile >= needed )) || peer_fail "the descriptor limit cannot be raised to $needed (hard limit $(ulimit -Hn))"
ulimit -n "$nofile"

cpus=$(nproc)
if (( cpus >= workers + 2 )); then
  server_cpus=${SERVER_CPUS:-0-$(( workers - 1 ))}
  attack_cpus=${ATTACK_CPUS:-$workers}
  probe_cpus=${PROBE_CPUS:-$(( (workers + 1) % cpus ))}
else
  server_cpus=${SERVER_CPUS:-0-$(( cpus - 1 ))}
  attack_cpus=${ATTACK_CPUS:-0-$(( cpus - 1 ))}
  probe_cpus=${PROBE_CPUS:-0-$(( cpus - 1 ))}
fi
all_cpus=$(taskset -pc $$ | sed 's/.*: //')

# The served folder: the sample site as built, and the file the attack reads.
site=$peer_work/site
cp -r "$build/site" "$site"
rel_make_page "$site$attack_path" "$(( file_kb * 1024 ))"
probe_size=$(stat -c %s "$site$probe_path")

# The server's processes: quorvel-httpd itself, or nginx's master and its workers.
server_pids() {
  echo "$server_pid"
  [ "$server_name" = nginx ] && pgrep -P "$server_pid" || true
}

server_alive() { rel_alive "$server_pid"; }
descriptors() { if server_alive; then rel_descriptors $(server_pids); else echo gone; fi; }
rss_kib() { if server_alive; then rel_rss_kib $(server_pids); else echo gone; fi; }

# probe PHASE: one normal request, logged as "PHASE SECONDS CODE MS BYTES DESCRIPTORS RSS".
probe() {
  local out code seconds bytes
  out=$(taskset -c "$probe_cpus" curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total} %{size_download}' \
    "$base_url$probe_path" 2> /dev/null || true)
  read -r code seconds bytes <<< "${out:-000 0 0}"
  awk -v s="$seconds" -v line="$1 $(rel_since "$attack_start") $code" -v rest="$bytes $(descriptors) $(rss_kib)" \
    'BEGIN { printf "%s %.2f %s\n", line, s * 1000, rest }' >> "$probes"
}

# summary PHASE: "answered/made median-ms max-ms over-goal-count" of one phase's probes.
summary() {
  python3 - "$1" "$probe_size" "$goal_ms" "$probes" << 'PY'
import statistics, sys
phase, size, goal, path = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
rows = [line.split() for line in open(path) if line.split()[0] == phase]
ms = [float(r[3]) for r in rows if r[2] == "200" and r[4] == size]
if not ms:
    print(f"0/{len(rows)} - - -")
else:
    print(f"{len(ms)}/{len(rows)} {statistics.median(ms):.2f} {max(ms):.2f} {sum(m >= goal for m in ms)}")
PY
}

# all_answered "OK/MADE": at least one probe made, and every one answered.
all_answered() { [ "${1%/*}" = "${1#*/}" ] && [ "${1#*/}" != 0 ]; }

start_server() {
  server_name=$1
  case $server_name in
    quorvel-httpd)
      peer_start_listening httpd taskset -c "$server_cpus" "$httpd" --root "$site" --extension "$extension" \
        --listen 127.0.0.1:0 --threads "$workers"
      server_pid=$peer_pid base_url="http://127.0.0.1:$peer_port"
      server_err=$peer_work/httpd.err ;;
    nginx)
      # nginx is started by the shared helper: its processes inherit this shell's cores.
      taskset -pc "$server_cpus" $$ > /dev/null
      peer_start_nginx "$site" "$workers" "types { text/html html; }"
      taskset -pc "$all_cpus" $$ > /dev/null
      server_pid=${peer_pids[-1]} base_url="http://127.0.0.1:$nginx_port"
      server_err=$peer_work/nginx/logs/error.log ;;
    *) peer_fail "unknown server $server_name" ;;
  esac
  local size
  size=$(curl -s --max-time 10 "$base_url$attack_path" | wc -c)
  [ "$size" = "$(stat -c %s "$site$attack_path")" ] || peer_fail "$server_name answered $size bytes for $attack_path"
}

stop_server() {
  server_alive && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null || true
}

# attack_and_probe DIR: the attack, with a probe about every second until it ends; it is cut
# short when the server dies. Sets died (seconds, empty while the server lives).
attack_and_probe() {
  local dir=$1 attack_pid
  timeout $(( attack_seconds + 60 )) taskset -c "$attack_cpus" slowhttptest -X -c "$connections" -r "$rate" \
    -l "$attack_seconds" -k "$pipeline" -n "$read_interval" -w "$window_low" -y "$window_high" -z "$read_bytes" \
    -p 3 -u "$base_url$attack_path" -g -o "$dir/attack" > "$dir/attack.out" 2>&1 &
  attack_pid=$!
  died=""
  while kill -0 "$attack_pid" 2> /dev/null; do
    probe during
    if [ -z "$died" ] && ! server_alive; then
      died=$(rel_since "$attack_start")
      kill "$attack_pid" 2> /dev/null || true
    fi
    sleep 1
  done
  wait "$attack_pid" || true
  attack_end=$(rel_since "$attack_start")
}

# settle_and_probe: waits (bounded) for the server to close the attack's connections, then
# probes AFTER_PROBES times. Sets settled (seconds, empty when it did not) and died.
settle_and_probe() {
  local _
  settled=""
  [ -z "$died" ] || return 0
  for _ in $(seq $(( settle_seconds * 4 ))); do
    server_alive || break
    (( $(descriptors) <= fds_before + 8 )) && { settled=$(rel_since "$attack_start"); break; }
    sleep 0.25
  done
  for _ in $(seq "$after_probes"); do
    server_alive || break
    probe after
    sleep 1
  done
  server_alive || died=$(rel_since "$attack_start")
}

# report NAME DIR: the block of one server, and its column of the table in DIR/row.
report() {
  local name=$1 dir=$2 held attacker_end peak_fds peak_rss status="" verdict=met
  [ -z "$died" ] || status=$(rel_end_of "$server_pid")
  held=$(awk -F, 'NR > 1 && $4 > max { max = $4 } END { print max + 0 }' "$dir/attack.csv" 2> /dev/null || echo 0)
  attacker_end=$(sed 's/\x1b\[[0-9;]*m//g' "$dir/attack.out" | awk -F': *' '/^Exit status:/ { print $2 }' | tail -1)
  peak_fds=$(awk 'BEGIN { m = 0 } $6 + 0 > m { m = $6 } END { print m }' "$probes")
  peak_rss=$(awk 'BEGIN { m = 0 } $7 + 0 > m { m = $7 } END { print m }' "$probes")
  local -a during after
  read -r -a during <<< "$(summary during)"
  read -r -a after <<< "$(summary after)"

  echo "attack: $connections connections, $pipeline pipelined GETs of $attack_path ($file_kb KB) each, window" \
    "$window_low-$window_high B, $read_bytes B read every ${read_interval} s, for ${attack_seconds} s"
  echo "attacker: at most $held connections open at once, ended after ${attack_end} s:" \
    "${attacker_end:-stopped by this script}"
  echo "probes (phase, seconds since the attack began, status, ms, bytes, server descriptors, RSS KiB):"
  sed 's/^/  /' "$probes"
  echo "during the attack: ${during[0]} answered, median ${during[1]} ms, max ${during[2]} ms, ${during[3]} at or over $goal_ms ms"
  if [ -n "$settled" ]; then
    echo "the attack's connections were closed by ${settled} s"
  elif [ -z "$died" ]; then
    echo "the server still held $(descriptors) descriptors $settle_seconds s after the attack (before it: $fds_before)"
  fi
  echo "after the attack:  ${after[0]} answered, median ${after[1]} ms, max ${after[2]} ms, ${after[3]} at or over $goal_ms ms"
  echo "descriptors: before $fds_before, peak $peak_fds, after $(descriptors); RSS KiB: before $rss_before, peak $peak_rss, after $(rss_kib)"
  if [ -n "$died" ]; then
    echo "SERVER DIED at about ${died} s ($status); the end of its error output:"
    [ -s "$server_err" ] && tail -n 15 "$server_err" | sed 's/^/  | /' || echo "  | (nothing)"
  else
    echo "server alive afterwards: yes"
    [ "$name" = nginx ] || [ ! -s "$server_err" ] || { echo "its error output:"; tail -n 15 "$server_err" | sed 's/^/  | /'; }
    [ "$name" = nginx ] && grep -c 'exited on signal' "$server_err" > /dev/null &&
      echo "nginx workers that died and were replaced: $(grep -c 'exited on signal' "$server_err")"
  fi
  if [ -n "$died" ] || ! all_answered "${during[0]}" || ! all_answered "${after[0]}" ||
     [ "${during[3]}" != 0 ] || [ "${after[3]}" != 0 ]; then
    verdict="NOT MET"
  fi
  echo "goal (every probe answered in under $goal_ms ms, server alive): $verdict"
  printf '%s\n' "$held" "${during[*]}" "${after[*]}" "${died:+died at ${died} s ($status)}" \
    "$fds_before/$peak_fds/$(descriptors)" "$rss_before/$peak_rss/$(rss_kib)" "$verdict" > "$dir/row"
}

# attack NAME: the whole run against one server; its files go to $peer_work/NAME/.
attack() {
  local name=$1 dir=$peer_work/$1
  mkdir -p "$dir"
  probes=$dir/probes
  : > "$probes"
  start_server "$name"
  fds_before=$(descriptors) rss_before=$(rss_kib)
  echo
  echo "== $name: pid $server_pid on cores $server_cpus, attacker on $attack_cpus, probe on $probe_cpus"
  attack_start=$(rel_now)
  attack_and_probe "$dir"
  settle_and_probe
  report "$name" "$dir"
  stop_server
}

echo "slow-read attack, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the" \
  "machine shows in the probe times), descriptor limit $(ulimit -n); $(slowhttptest -h 2>&1 |
  sed -n 's/.*version/slowhttptest/p' | head -1)"
for name in $servers; do attack "$name"; done

echo
echo "== side by side (probes answered/made, median and max ms, count at or over $goal_ms ms)"
labels=("attack connections held" "probes during the attack" "probes after the attack" "server alive afterwards"
  "descriptors before/peak/after" "RSS KiB before/peak/after" "goal")
printf '%-32s' ""
for name in $servers; do printf '%-34s' "$name"; done
echo
for i in "${!labels[@]}"; do
  printf '%-32s' "${labels[$i]}"
  for name in $servers; do
    value=$(sed -n "$(( i + 1 ))p" "$peer_work/$name/row")
    [ "$i" = 3 ] && value=${value:-yes}
    printf '%-34s' "$value"
  done
  echo
done
[[ " $servers " != *" quorvel-httpd "* ]] || [ "$(sed -n 7p "$peer_work/quorvel-httpd/row")" = met ]
