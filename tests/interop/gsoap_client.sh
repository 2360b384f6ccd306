#!/usr/bin/env bash
# gsoap_client.sh: the gSOAP client generated at build time from the service's WSDL calls both
# operations; it prints each result with 17 digits. Manual (CTest's end-to-end test does the same).
#   tests/interop/gsoap_client.sh [SERVICE_URL]   (default: a service started from build/)
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
client=$build/tests/service/gsoap/quorvel_gsoap_client
[ -x "$client" ] || { echo "gsoap_client: $client is missing (build with gsoap and libgsoap-dev)" >&2; exit 2; }
service_url "${1:-}"
while read -r option value expected; do
  out=$(timeout 30 "$client" "$SERVICE_URL" "$option" "$value" 2>&1) || true
  verdict=FAIL
  [ "$out" = "$expected" ] && verdict=PASS
  report "$verdict" "gSOAP  client  with WSDL  $option $value -> double $out"
done <<'TABLE'
--f2c 212 100
--c2f 100 212
--f2c -40 -40
--c2f 37.5 99.5
TABLE
finish
