#!/usr/bin/env bash
# Instructions per SOAP call: quorvel-httpd with the sample site under callgrind (all threads in
# one profile), two runs of SHORT and LONG ConTempFah2Cel(212) calls on one keep-alive
# connection; the difference of the two totals over the difference of calls is the cost of one
# call, start-up and shut-down taken out. Prints it, the share of expat, the SAX adapter, HTTP
# parsing, allocation, the hand-off between threads and the extension modules, and the top
# functions by their own cost.
# With several build folders the runs take turns (SHORT and LONG of each, one after another).
# Valgrind 3.19 does not know openat2: under it the server checks paths by its fallback.
#
#   BUILDS=build           build folders to compare (e.g. "build-main build"); a copy of a
#                          build folder serves too: its platform library is taken from it
#   SHORT=500 LONG=2500    calls of the two runs
#   TOP=25                 functions listed
#   SERVER_CPUS=0-3 CLIENT_CPUS=4   taskset core lists
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/service
builds=${BUILDS:-build}
short=${SHORT:-500}
long=${LONG:-2500}
top=${TOP:-25}
server_cpus=${SERVER_CPUS:-0-3}
client_cpus=${CLIENT_CPUS:-4}

source bench/peers.sh
peer_require valgrind callgrind_annotate taskset python3
work=$peer_work

# profile BUILD TAG CALLS: one run under callgrind; leaves the annotation in $work/TAG.txt.
profile() {
  local build=$1 tag=$2 count=$3 _
  local httpd=$build/webserver/quorvel-httpd out=$work/$2.out
  [ -x "$httpd" ] && [ -f "$build/isapi/QuorvelIsapi.so" ] && [ -f "$build/site/bin/Quorvel.dll" ] ||
    peer_fail "build quorvel-httpd QuorvelIsapi QuorvelService in $build first"
  env LD_LIBRARY_PATH="$(realpath "$build")/platform" taskset -c "$server_cpus" valgrind --tool=callgrind --callgrind-out-file="$work/$tag.cg" \
    "$httpd" --root "$build/site" --extension "$build/isapi/QuorvelIsapi.so" --listen 127.0.0.1:0 \
    > "$out" 2> "$work/$tag.err" &
  local pid=$!
  peer_pids+=("$pid")
  for _ in $(seq 600); do grep -q '^listening on' "$out" 2> /dev/null && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)\/$/\1/p' "$out" | head -1)
  [ -n "$port" ] || { cat "$work/$tag.err" >&2; peer_fail "quorvel-httpd did not start under callgrind"; }
  taskset -c "$client_cpus" timeout 600 python3 "$here/soap_calls.py" "$port" "$count" "$here/fah2cel_212.xml" \
    > /dev/null
  kill -TERM "$pid"
  wait "$pid" || true
  callgrind_annotate --threshold=100 --inclusive=no --auto=no "$work/$tag.cg" > "$work/$tag.txt"
}

pairs=()
index=0
for build in $builds; do
  index=$((index + 1))
  profile "$build" "$index.short" "$short"
  profile "$build" "$index.long" "$long"
  pairs+=("$build=$work/$index.short.txt=$work/$index.long.txt")
done

python3 - "$short" "$long" "$top" "${pairs[@]}" << 'PY'
import re, sys
short, long_, top = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
row = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.+?)\s*$")

def read(path):
    total, functions = 0, {}
    for line in open(path, errors="replace"):
        m = row.match(line)
        if not m:
            continue
        cost, name = int(m.group(1).replace(",", "")), m.group(2)
        if "PROGRAM TOTALS" in name:
            total = cost
        elif ":" in name and not name.startswith("=>"):  # "=>" lines are calls, not own costs
            functions[name] = functions.get(name, 0) + cost
    return total, functions

# Each function goes to the first group whose pattern its "file:function [object]" matches.
groups = [
    ("expat", r"libexpat"),
    ("SAX adapter", r"quorvel::sax::|platform/sax/"),
    ("allocation", r"malloc|\bfree\b|calloc|realloc|operator new|operator delete|\bmi_|_mi_|libmimalloc"),
    ("HTTP parsing", r"ParseHead|ParseHeaderBlock|ParseRequestTarget|basic_parser|http_text|request_target"),
    ("hand-off", r"thread_pool|ThreadPool|completion_port|CompletionPort|pthread_cond|pthread_mutex|__lll_lock|"
                 r"futex|condition_variable|epoll|scheduler|strand|Post"),
    # The extension and the service library are mapped from memory files: callgrind finds no
    # symbols for them, so their own code (ISAPI glue, the SOAP kit) shows as one object.
    ("extension modules", r"\[\?\?\?\]$"),
]

def group_of(name):
    for label, pattern in groups:
        if re.search(pattern, name):
            return label
    return "other"

for entry in sys.argv[4:]:
    build, short_path, long_path = entry.split("=")
    t0, f0 = read(short_path)
    t1, f1 = read(long_path)
    calls = long_ - short
    per_call = (t1 - t0) / calls
    print(f"== {build}: callgrind, all threads, ({t1:,} - {t0:,}) / ({long_} - {short}) calls")
    print(f"instructions per call: {per_call:,.0f}")
    diff = {name: (f1.get(name, 0) - f0.get(name, 0)) / calls for name in set(f0) | set(f1)}
    shares = {}
    for name, cost in diff.items():
        shares[group_of(name)] = shares.get(group_of(name), 0) + cost
    for label in [g[0] for g in groups] + ["other"]:
        cost = shares.get(label, 0)
        print(f"  {label:<18} {cost:10,.0f}  {100 * cost / per_call:5.1f}%")
    print(f"top {top} functions by own instructions per call:")
    for name, cost in sorted(diff.items(), key=lambda item: -item[1])[:top]:
        print(f"  {cost:9,.0f}  {name[:150]}")
PY
