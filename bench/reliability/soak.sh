#!/usr/bin/env bash
# soak.sh: quorvel-httpd with QuorvelIsapi.so and Quorvel.dll (a copy of the sample site, as
# scripts/start serves it, plus static files of 4, 64 and 256 KB) under a long mixed load:
# SOAP calls (the client's ConTempFah2Cel(212) envelope with its SOAPAction), WSDL GETs and
# static files, from two wrk runs at once: one sending a request at a time and one pipelining
# DEPTH requests per write. Every answer is checked by soak.lua (status 200 and the body: the
# value 100, the WSDL byte for byte, the file byte for byte), and the answers of each kind are
# counted against the requests of that kind. The server's resident memory and open
# descriptors (/proc/PID/status, /proc/PID/fd) are sampled every SAMPLE_SECONDS.
#
# Needs: wrk, curl, taskset, python3; quorvel-httpd, QuorvelIsapi, QuorvelService and quorvel_site
# built in BUILD_DIR.
#
# Reading the result: each wrk run's counts, every sample (seconds, RSS KiB, descriptors,
# threads), the samples at start, middle, end and after, the trend, and last the errors
# ("errors: 0", or their count and what they were: wrong answers, the first few shown by wrk;
# socket errors; answers missing beyond those a connection close or the end of the run
# explains; descriptors not given back after the load; a server that died). Memory follows
# what is in flight when a sample is taken, so "flat" (no growth after the warm-up) compares
# the highest RSS of the last third of the samples taken under load after WARMUP_SECONDS with
# the highest of the first third: at most RSS_SLACK_KIB (or 5 %) more. Descriptors move with
# the connections that answers close and the files being sent: they must stay within a socket
# and a file per connection, and be back to those at start in the "after" sample, taken
# IDLE_SECONDS after the load. Exit status 0 with zero errors, flat memory, bounded
# descriptors and the server alive; 1 otherwise.
#
#   BUILD_DIR=build            where quorvel-httpd, QuorvelIsapi and QuorvelService were built
#   CONNECTIONS=256            connections in all
#   DURATION=120               seconds of load
#   PIPELINED_CONNECTIONS=64   of CONNECTIONS, those that pipeline DEPTH=8 requests per write
#   MIX=4,1,3                  weights of SOAP calls, WSDL GETs and static files
#   SAMPLE_SECONDS=5 WARMUP_SECONDS=20 IDLE_SECONDS=5 RSS_SLACK_KIB=4096
#   WORKERS=4                  I/O threads of quorvel-httpd
#   WRK_THREADS=4              threads of each wrk run
#   SERVER_CPUS LOAD_CPUS      cores (taskset lists); by default the server gets 0..WORKERS-1
#                              and the two wrk runs the next 2*WRK_THREADS cores
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/peers.sh
source bench/reliability/reliability.sh

build=${BUILD_DIR:-build}
connections=${CONNECTIONS:-256}
duration=${DURATION:-120}
pipelined=${PIPELINED_CONNECTIONS:-64}
depth=${DEPTH:-8}
mix=${MIX:-4,1,3}
sample_seconds=${SAMPLE_SECONDS:-5}
warmup_seconds=${WARMUP_SECONDS:-20}
idle_seconds=${IDLE_SECONDS:-5}
rss_slack_kib=${RSS_SLACK_KIB:-4096}
workers=${WORKERS:-4}
wrk_threads=${WRK_THREADS:-4}
httpd=$build/webserver/quorvel-httpd
extension=$build/isapi/QuorvelIsapi.so
here=bench/reliability
envelope=bench/service/fah2cel_212.xml
service="/bin/Quorvel.dll?Handler=Default"
work=$peer_work

peer_require wrk curl taskset python3
[ -x "$httpd" ] && [ -f "$extension" ] && [ -f "$build/site/bin/Quorvel.dll" ] && [ -f "$build/site/index.html" ] ||
  peer_fail "build quorvel-httpd QuorvelIsapi QuorvelService quorvel_site in $build first"
(( pipelined < connections )) || peer_fail "PIPELINED_CONNECTIONS must be fewer than CONNECTIONS"
cpus=$(nproc)
if (( cpus >= workers + 2 * wrk_threads )); then
  server_cpus=${SERVER_CPUS:-0-$(( workers - 1 ))}
  load_cpus=${LOAD_CPUS:-$workers-$(( workers + 2 * wrk_threads - 1 ))}
else
  server_cpus=${SERVER_CPUS:-0-$(( cpus - 1 ))}
  load_cpus=${LOAD_CPUS:-0-$(( cpus - 1 ))}
fi

# The served folder: the sample site as built, and files that each name themselves.
site=$work/site
cp -r "$build/site" "$site"
static_args=("/index.html=$site/index.html")
for kb in 4 64 256; do
  name=soak_${kb}k.html
  rel_make_page "$site/$name" "$(( kb * 1024 ))"
  static_args+=("/$name=$site/$name")
done

peer_start_listening httpd taskset -c "$server_cpus" "$httpd" --root "$site" --extension "$extension" \
  --listen 127.0.0.1:0 --threads "$workers"
pid=$peer_pid
base="http://127.0.0.1:$peer_port"

answer=$(curl -s --max-time 10 -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: "#ConTempFah2Cel"' \
  --data-binary @"$envelope" "$base$service")
[[ $answer == *'>100</return>'* ]] || peer_fail "the service answered: $answer"
curl -s --max-time 10 -o "$work/first.wsdl" "$base$service&wsdl"
curl -s --max-time 10 -o "$work/wsdl" "$base$service&wsdl"
grep -q '<definitions' "$work/wsdl" && cmp -s "$work/first.wsdl" "$work/wsdl" ||
  peer_fail "the WSDL is missing or changed between two GETs"
for arg in "${static_args[@]}"; do
  curl -s --max-time 10 -o "$work/static" "$base${arg%%=*}"
  cmp -s "$work/static" "${arg#*=}" || peer_fail "${arg%%=*} is not served byte for byte"
done

alive() { rel_alive "$pid"; }

# sample LABEL: "LABEL SECONDS RSS-KIB DESCRIPTORS THREADS" of the server, or "gone".
sample() {
  local seconds
  seconds=$(rel_since "$start")
  alive || { echo "$1 ${seconds%.*} gone gone gone" >> "$work/samples"; return; }
  echo "$1 ${seconds%.*} $(rel_rss_kib "$pid") $(rel_descriptors "$pid")" \
    "$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2> /dev/null)" >> "$work/samples"
}

# load NAME CONNECTIONS DEPTH: one wrk run in the background; its pid goes to load_pids.
load_pids=()
load() {
  local threads=$(( $2 < wrk_threads ? $2 : wrk_threads ))
  timeout $(( duration + 60 )) taskset -c "$load_cpus" wrk -t"$threads" -c"$2" -d"${duration}s" --timeout 10s \
    -s "$here/soak.lua" "$base/" -- "$envelope" "$work/wsdl" "$3" "$mix" "${static_args[@]}" > "$work/wrk.$1" 2>&1 &
  load_pids+=("$!")
}

echo "soak: $connections connections for $duration s ($pipelined pipelining $depth requests per write), mix" \
  "SOAP,WSDL,static = $mix; quorvel-httpd pid $pid, $workers I/O threads on cores $server_cpus, wrk on $load_cpus;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/samples"
start=$(rel_now)
sample start
load single $(( connections - pipelined )) 1
(( pipelined == 0 )) || load pipelined "$pipelined" "$depth"
died=""
running() { local p; for p in "${load_pids[@]}"; do kill -0 "$p" 2> /dev/null && return 0; done; return 1; }
while running; do
  sleep "$sample_seconds"
  running || break
  sample load
  alive || { died=yes; kill "${load_pids[@]}" 2> /dev/null || true; break; }
done
for p in "${load_pids[@]}"; do wait "$p" || true; done
sleep "$idle_seconds"
sample after
status=""
if ! alive; then
  status=$(rel_end_of "$pid")
  died=yes
fi

for run in single pipelined; do
  [ -f "$work/wrk.$run" ] || continue
  echo
  echo "== wrk ($run)"
  grep -E 'requests in|Requests/sec|Non-2xx|Socket errors|^wrong|^answers|^kind|^socket errors|PANIC|error' \
    "$work/wrk.$run" || true
done
echo
echo "== samples (phase, seconds, RSS KiB, descriptors, threads)"
sed 's/^/  /' "$work/samples"
[ -z "$died" ] || echo "SERVER DIED ($status)"
[ ! -s "$work/httpd.err" ] || { echo "the end of the server's error output:"; tail -n 15 "$work/httpd.err" | sed 's/^/  | /'; }

python3 - "$work" "$warmup_seconds" "$rss_slack_kib" "$connections" "$pipelined" "$depth" "${died:+died}" << 'PY'
import os, re, sys
work, warmup, slack = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
connections, pipelined, depth = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
died = len(sys.argv) > 7 and sys.argv[7] == "died"
errors = []
for run, conns, d in (("single", connections - pipelined, 1), ("pipelined", pipelined, depth)):
    path = f"{work}/wrk.{run}"
    if not os.path.exists(path):
        continue
    text = open(path).read()
    m = re.search(r"^wrong answers: (\d+)$", text, re.M)
    if not m:
        errors.append(f"{run}: wrk printed no result")
        continue
    if int(m.group(1)):
        errors.append(f"{run}: {m.group(1)} wrong answers")
    sock = re.search(r"^socket errors: connect (\d+) read (\d+) write (\d+) timeout (\d+)$", text, re.M)
    if sock and sum(map(int, sock.groups())):
        errors.append(f"{run}: socket errors (connect, read, write, timeout) {sock.groups()}")
    closes = int(re.search(r"^answers closing their connection: (\d+)$", text, re.M).group(1))
    counts = re.findall(r"^kind (\w+): sent (\d+) answered (\d+)$", text, re.M)
    for kind, sent, answered in counts:
        if int(answered) > int(sent):
            errors.append(f"{run}: {kind} sent {sent}, answered {answered}")
    # Requests never answered: those in flight when wrk stopped (a batch per connection) and
    # the rest of each batch whose connection an answer closed; beyond that, answers were lost.
    missing = sum(int(sent) - int(answered) for _, sent, answered in counts)
    if missing > conns * d + closes * (d - 1):
        errors.append(f"{run}: {missing} requests unanswered, more than the {conns * d} in flight at the end "
                      f"and the {closes * (d - 1)} after the {closes} answers that closed their connection")
if died:
    errors.append("the server died")
print()
print("== result")

rows = [line.split() for line in open(f"{work}/samples")]
load = [r for r in rows if r[0] == "load" and r[2] != "gone"]
pick = lambda r: f"{r[1]} s: RSS {r[2]} KiB, {r[3]} descriptors, {r[4]} threads"
if load:
    print("start:  " + pick(rows[0]))
    print("middle: " + pick(load[len(load) // 2]))
    print("end:    " + pick(load[-1]))
print("after:  " + (pick(rows[-1]) if rows[-1][2] != "gone" else "server gone"))
steady = [r for r in load if int(r[1]) >= warmup]
flat = False
if len(steady) >= 3:
    third = max(1, len(steady) // 3)
    first, last = steady[:third], steady[-third:]
    # Memory follows what is in flight at the sampling instant, so the highest values of the
    # first and last thirds are compared.
    top = lambda rs, i: max(int(r[i]) for r in rs)
    rss_rise = top(last, 2) - top(first, 2)
    flat = rss_rise <= max(slack, top(first, 2) * 0.05)
    print(f"after the warm-up ({len(steady)} samples from {warmup} s): highest RSS {rss_rise:+d} KiB "
          f"(last third against first third): {'flat' if flat else 'GROWING'}")
    # Each connection holds its socket and at most the file being sent on it.
    fds_bound = int(rows[0][3]) + 2 * connections + 16
    fds_top = top(steady, 3)
    print(f"descriptors under load: at most {fds_top}, bound {fds_bound}: {'bounded' if fds_top <= fds_bound else 'OVER'}")
    flat = flat and fds_top <= fds_bound
else:
    print(f"too few samples after the {warmup} s warm-up to tell a trend")
if rows[-1][3] != "gone" and int(rows[-1][3]) > int(rows[0][3]) + 8:
    errors.append(f"{rows[-1][3]} descriptors open after the load, {rows[0][3]} before it")
    print(f"descriptors not given back after the load: {rows[-1][3]}, {rows[0][3]} before it")
print("errors: " + ("0" if not errors else f"{len(errors)}: " + "; ".join(errors)))
sys.exit(0 if not errors and flat else 1)
PY
