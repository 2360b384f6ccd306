# reliability.sh: what the attack and soak scripts share, sourced after bench/peers.sh: a
# microsecond clock, whether a server process still runs and how it ended, its descriptors and
# resident memory, and static files of a given size that name themselves.

rel_now() { echo "${EPOCHREALTIME/./}"; }

# rel_since START: seconds since START (a rel_now value), one decimal.
rel_since() {
  local us=$(( $(rel_now) - $1 ))
  printf '%d.%d' $(( us / 1000000 )) $(( us % 1000000 / 100000 ))
}

# rel_alive PID: the process runs (a crashed child stays a zombie until it is waited for).
rel_alive() {
  local state
  state=$(ps -o stat= -p "$1" 2> /dev/null || true)
  [ -n "$state" ] && [[ $state != Z* ]]
}

# rel_end_of PID: how a child of this shell that stopped ended ("signal SEGV", "exit status 1").
rel_end_of() {
  local status=0
  wait "$1" 2> /dev/null || status=$?
  if (( status > 128 )); then echo "signal $(kill -l $(( status - 128 )))"; else echo "exit status $status"; fi
}

# rel_descriptors PID...: open descriptors of the processes, added up.
rel_descriptors() {
  local pid n=0
  for pid; do n=$(( n + $( { ls "/proc/$pid/fd" 2> /dev/null || true; } | wc -l) )); done
  echo "$n"
}

# rel_rss_kib PID...: resident memory of the processes in KiB, added up.
rel_rss_kib() {
  local pid n=0
  for pid; do
    n=$(( n + $( { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true; } | head -1) + 0 ))
  done
  echo "$n"
}

# rel_make_page PATH BYTES: an HTML page of exactly BYTES bytes that names itself at both ends.
rel_make_page() {
  python3 - "$1" "$2" << 'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
marker = f"<!-- {path.rsplit('/', 1)[1]}, {size} bytes -->\n"
head, tail = "<!DOCTYPE html>\n" + marker + "<html><body><pre>\n", "</pre></body></html>\n" + marker
line = "".join(chr(ord("A") + (i * 7) % 26) for i in range(63)) + "\n"
body = (line * (size // len(line) + 1))[: size - len(head) - len(tail)]
open(path, "w").write(head + body + tail)
PY
  [ "$(stat -c %s "$1")" = "$2" ] || peer_fail "$1 is not $2 bytes"
}
