#!/usr/bin/env bash
# node_soap_client.sh: node soap calls the service with the service's own WSDL and every
# result, first call and later ones, must be a plain number of the right value. Manual, not in
# CI: it installs the npm package "soap" into a scratch folder.
#   tests/interop/node_soap_client.sh [SERVICE_URL]   (default: a service started from build/)
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
need npm
need node nodejs
service_url "${1:-}"
(cd "$work" && npm init -y >/dev/null && timeout 300 npm install --no-audit --no-fund soap >/dev/null)

cat >"$work/calls.js" <<'JS'
const soap = require('soap');
const calls = [['ConTempFah2Cel', {dFahrenheit: 212}, 100], ['ConTempCel2Fah', {dCelsius: 100}, 212],
               ['ConTempFah2Cel', {dFahrenheit: -40}, -40], ['ConTempCel2Fah', {dCelsius: 37.5}, 99.5],
               ['ConTempFah2Cel', {dFahrenheit: 212}, 100]];
(async () => {
  const client = await soap.createClientAsync(process.argv[2] + '&wsdl', {disableCache: true});
  for (const [op, args, expected] of calls) {
    let value;
    try {
      const [result] = await client[op + 'Async'](args, {timeout: 10000});
      value = result && result.return;
    } catch (e) {
      value = 'fault: ' + e.message;
    }
    const ok = typeof value === 'number' && value === expected;
    console.log(`${ok ? 'PASS' : 'FAIL'}\tnode soap  client  with WSDL  ${op}(${JSON.stringify(args)}) -> ` +
                `${typeof value} ${JSON.stringify(value)}`);
  }
})().catch(e => console.log(`FAIL\tnode soap  client  ${e.message}`));
JS
while IFS=$'\t' read -r verdict text; do report "$verdict" "$text"; done \
  < <(cd "$work" && timeout 120 node calls.js "$SERVICE_URL" 2>&1 || echo "FAIL	node soap  client  node exited with $?")
finish
