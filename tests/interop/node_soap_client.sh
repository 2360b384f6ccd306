#!/usr/bin/env bash
# node_soap_client.sh: calls the running service through node soap with the service's own WSDL
# and checks that every result, first call and later ones, is a plain number of the right value.
# Not part of CI (it needs npm install): run it by hand against a server, for example the one
# scripts/start serves.
#   tests/interop/node_soap_client.sh [SERVICE_URL]   (default http://127.0.0.1:8080/bin/Quorvel.dll?Handler=Default)
set -euo pipefail

url=${1:-http://127.0.0.1:8080/bin/Quorvel.dll?Handler=Default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v npm >/dev/null || { echo "node_soap_client: npm is needed (apt-get install npm)" >&2; exit 2; }
(cd "$work" && npm init -y >/dev/null && timeout 300 npm install --no-audit --no-fund soap >/dev/null)

cat >"$work/calls.js" <<'JS'
const soap = require('soap');
const calls = [['ConTempFah2Cel', {dFahrenheit: 212}, 100], ['ConTempCel2Fah', {dCelsius: 100}, 212],
               ['ConTempFah2Cel', {dFahrenheit: -40}, -40], ['ConTempCel2Fah', {dCelsius: 0}, 32],
               ['ConTempFah2Cel', {dFahrenheit: 212}, 100]];
(async () => {
  const client = await soap.createClientAsync(process.argv[2] + '&wsdl', {disableCache: true});
  let failures = 0;
  for (const [op, args, expected] of calls) {
    const [result] = await client[op + 'Async'](args, {timeout: 10000});
    const value = result && result.return;
    const ok = typeof value === 'number' && value === expected;
    if (!ok) ++failures;
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${op}(${JSON.stringify(args)}) -> ${typeof value} ${JSON.stringify(value)}`);
  }
  process.exit(failures === 0 ? 0 : 1);
})().catch(e => { console.error('node_soap_client:', e.message); process.exit(1); });
JS
(cd "$work" && timeout 120 node calls.js "$url")
