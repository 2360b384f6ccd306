#!/usr/bin/env bash
# zeep_suds_client.sh: Python's zeep and suds call the service through its WSDL (neither calls
# without one) and each result must be a Python float of the right value. Manual, not in CI.
#   tests/interop/zeep_suds_client.sh [SERVICE_URL]   (default: a service started from build/)
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
python=/usr/bin/python3  # Debian's, which has the packages below
$python -c 'import zeep, suds' 2>/dev/null || { echo "zeep_suds_client: apt-get install python3-zeep python3-suds" >&2; exit 2; }
service_url "${1:-}"

cat >"$work/calls.py" <<'PY'
import sys
import suds.client
import zeep
import zeep.transports

url = sys.argv[1]
calls = [("ConTempFah2Cel", 212, 100.0), ("ConTempCel2Fah", 100, 212.0), ("ConTempFah2Cel", -40, -40.0),
         ("ConTempCel2Fah", 37.5, 99.5), ("ConTempFah2Cel", 212, 100.0)]
stacks = [
    ("zeep", lambda: zeep.Client(url + "&wsdl", transport=zeep.transports.Transport(timeout=10)).service),
    ("suds", lambda: suds.client.Client(url + "&wsdl", cache=None, timeout=10).service),
]
for stack, make in stacks:
    service = make()
    for op, value, expected in calls:
        try:
            result = getattr(service, op)(value)
        except Exception as error:  # a fault or a transport error is a failed call
            result = "fault: %s" % error
        ok = type(result) is float and result == expected
        print("%s\t%s  client  with WSDL  %s(%r) -> %s %r" % ("PASS" if ok else "FAIL", stack, op, value,
                                                          type(result).__name__, result))
PY
while IFS=$'\t' read -r verdict text; do report "$verdict" "$text"; done \
  < <(timeout 120 $python "$work/calls.py" "$SERVICE_URL" 2>&1 || echo "FAIL	zeep/suds  client  python exited with $?")
finish
