#!/usr/bin/env bash
# System calls per SOAP call: quorvel-httpd with the sample site, strace -c -f attached to all
# its threads while CALLS ConTempFah2Cel(212) calls go one after another over one keep-alive
# connection (bench/service/soap_calls.py). Prints the calls per SOAP call by name, and the
# thread wakes: futex calls per SOAP call, of them the FUTEX_WAKEs that woke a thread. Where perf
# is installed, the same number of calls is first counted at full speed as well (perf stat on the
# raw_syscalls:sys_enter tracepoint), since strace slows every call down and timing changes
# which thread takes a packet and when a thread sleeps.
# With several build folders the servers take turns, ROUNDS times, on the same cores.
#
#   BUILDS=build           build folders to compare (e.g. "build-main build"); a copy of a
#                          build folder serves too: its platform library is taken from it
#   CALLS=5000             calls counted (after WARMUP calls on the same connection's server)
#   WARMUP=200
#   ROUNDS=1
#   SERVER_CPUS=0-3 CLIENT_CPUS=4   taskset core lists
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/service
builds=${BUILDS:-build}
calls=${CALLS:-5000}
warmup=${WARMUP:-200}
rounds=${ROUNDS:-1}
server_cpus=${SERVER_CPUS:-0-3}
client_cpus=${CLIENT_CPUS:-4}

source bench/peers.sh
peer_require strace taskset python3
work=$peer_work

# measure BUILD ROUND: one traced run; leaves the trace in $work/trace.BUILD-INDEX.ROUND.
measure() {
  local build=$1 tag=$2 trace=$work/trace.$2 strace_pid _
  local httpd=$build/webserver/quorvel-httpd
  [ -x "$httpd" ] && [ -f "$build/isapi/QuorvelIsapi.so" ] && [ -f "$build/site/bin/Quorvel.dll" ] ||
    peer_fail "build quorvel-httpd QuorvelIsapi QuorvelService in $build first"
  peer_start_listening "httpd.$tag" env LD_LIBRARY_PATH="$(realpath "$build")/platform" taskset -c "$server_cpus" "$httpd" --root "$build/site" \
    --extension "$build/isapi/QuorvelIsapi.so" --listen 127.0.0.1:0
  local pid=$peer_pid port=$peer_port
  taskset -c "$client_cpus" python3 "$here/soap_calls.py" "$port" "$warmup" "$here/fah2cel_212.xml" > /dev/null
  if command -v perf > /dev/null; then
    perf stat -e raw_syscalls:sys_enter -x, -o "$work/perf.$tag" -p "$pid" 2> /dev/null &
    local perf_pid=$!
    sleep 0.5  # attached to every thread
    taskset -c "$client_cpus" python3 "$here/soap_calls.py" "$port" "$calls" "$here/fah2cel_212.xml" > /dev/null
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
  fi
  # -C: every call in the trace (to tell the futex operations apart) and the -c table after it.
  strace -f -C -qq -o "$trace" -p "$pid" 2> "$work/strace.err" &
  strace_pid=$!
  for _ in $(seq 100); do
    [ "$(awk '/^TracerPid:/ { print $2 }' "/proc/$pid/status")" != 0 ] && break
    sleep 0.05
  done
  sleep 0.3  # the threads of the process are attached one after another
  taskset -c "$client_cpus" python3 "$here/soap_calls.py" "$port" "$calls" "$here/fah2cel_212.xml" > /dev/null
  sleep 0.2  # the server's side of the last call and of the close
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  kill "$pid" && wait "$pid" 2> /dev/null || true
}

tags=()
for round in $(seq "$rounds"); do
  index=0
  for build in $builds; do
    index=$((index + 1))
    measure "$build" "$index.$round"
    tags+=("$build=$work/trace.$index.$round=$work/perf.$index.$round")
  done
done

python3 - "$calls" "${tags[@]}" << 'PY'
import re, sys
calls = int(sys.argv[1])
line_re = re.compile(r"^\d+\s+(.*)$")
for entry in sys.argv[2:]:
    build, path, perf_path = entry.split("=", 2)
    table, wakes, futex_ops, pending = {}, 0, {}, {}
    in_table = False
    for raw in open(path, errors="replace"):
        raw = raw.rstrip("\n")
        if raw.startswith("% time"):
            in_table = True
            continue
        if in_table:
            fields = raw.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                count = int(fields[3])
                table[fields[-1]] = count
            continue
        m = line_re.match(raw)
        if not m:
            continue
        pid = raw.split()[0]
        text = m.group(1)
        if text.startswith("futex("):
            op = text.split(",")[1].strip() if "," in text else "?"
            if text.endswith("<unfinished ...>"):
                pending[pid] = op
                continue
            result = text.rsplit("=", 1)[-1].strip().split()[0]
        elif text.startswith("<... futex resumed>"):
            op = pending.pop(pid, "?")
            result = text.rsplit("=", 1)[-1].strip().split()[0]
        else:
            continue
        op = op.replace("_PRIVATE", "")
        futex_ops[op] = futex_ops.get(op, 0) + 1
        if op.startswith("FUTEX_WAKE") and result.lstrip("-").isdigit() and int(result) > 0:
            wakes += 1
    total = sum(table.values())
    print(f"== {build}: {calls} calls on one keep-alive connection, strace -c -f over all threads")
    print(f"system calls per call: {total / calls:.2f}")
    try:
        counted = [l.split(",")[0] for l in open(perf_path) if "raw_syscalls" in l]
        if counted and counted[0].isdigit():
            print(f"system calls per call at full speed (perf stat): {int(counted[0]) / calls:.2f}")
    except OSError:
        pass
    for name, count in sorted(table.items(), key=lambda item: -item[1]):
        print(f"  {name:<20} {count / calls:8.3f}")
    ops = ", ".join(f"{op} {n / calls:.2f}" for op, n in sorted(futex_ops.items()))
    print(f"futex per call: {table.get('futex', 0) / calls:.2f} ({ops})")
    print(f"thread wakes per call (FUTEX_WAKE that woke a thread): {wakes / calls:.2f}")
PY
