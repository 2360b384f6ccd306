#!/usr/bin/env bash
# node_soap_server.sh: QuorvelClient against a node soap server built from the service's own
# WSDL. Manual, not in CI: it installs the npm package "soap" into a scratch folder.
#   tests/interop/node_soap_server.sh
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
need npm
need node nodejs
(cd "$work" && npm init -y >/dev/null && timeout 300 npm install --no-audit --no-fund soap >/dev/null)
port=$(free_port)
write_wsdl "http://127.0.0.1:$port/bin/Quorvel.dll?Handler=Default" "$work/service.wsdl"

cat >"$work/server.js" <<'JS'
const fs = require('fs');
const http = require('http');
const soap = require('soap');
const [wsdlFile, port] = process.argv.slice(2);
const operations = {
  ConTempFah2Cel: args => ({return: (Number(args.dFahrenheit) - 32) / 1.8}),
  ConTempCel2Fah: args => ({return: Number(args.dCelsius) * 1.8 + 32}),
};
const services = {QuorvelService: {QuorvelServiceSoap: operations}};
const server = http.createServer((request, response) => { response.statusCode = 404; response.end(); });
server.listen(Number(port), '127.0.0.1', () => soap.listen(server, '/bin/Quorvel.dll', services,
                                                            fs.readFileSync(wsdlFile, 'utf8')));
JS
(cd "$work" && exec timeout 300 node server.js "$work/service.wsdl" "$port") >"$work/server.log" 2>&1 &
started+=($!)
wait_for_port "$port"
check_quorvel_client "node soap" "with WSDL" "127.0.0.1:$port"
finish
