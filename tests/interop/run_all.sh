#!/usr/bin/env bash
# run_all.sh: every interop script beside it, one after the other, each against its own
# service or peer; prints their lines and a closing count. Manual, not in CI (npm install).
#   tests/interop/run_all.sh
set -uo pipefail
cd "$(dirname "$0")" || exit 2
passed=0
failed=0
for script in php_soap_client.sh soap_lite_client.sh zeep_suds_client.sh node_soap_client.sh gsoap_client.sh \
              soap_lite_server.sh php_soap_server.sh spyne_server.sh node_soap_server.sh; do
  output=$(./"$script" 2>&1)
  echo "$output"
  passed=$((passed + $(grep -c '^PASS' <<<"$output")))
  failed=$((failed + $(grep -vc '^PASS' <<<"$output")))
done
echo "interop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
