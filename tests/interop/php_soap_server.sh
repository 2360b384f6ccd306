#!/usr/bin/env bash
# php_soap_server.sh: QuorvelClient against PHP's SoapServer (under php -S) of the same
# contract, once with the service's own WSDL and once without a WSDL (uri only). Manual.
#   tests/interop/php_soap_server.sh
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
need php "apt-get install php-cli php-soap"
php -r 'exit(class_exists("SoapServer") ? 0 : 1);' || { echo "php_soap_server: php-soap is needed" >&2; exit 2; }

cat >"$work/server.php" <<'PHP'
<?php
function ConTempFah2Cel($f) { return ($f - 32) / 1.8; }
function ConTempCel2Fah($c) { return $c * 1.8 + 32; }
$wsdl = getenv('QUORVEL_WSDL');
$server = $wsdl ? new SoapServer($wsdl, ['cache_wsdl' => WSDL_CACHE_NONE])
                : new SoapServer(null, ['uri' => 'urn:QuorvelService']);
$server->addFunction(['ConTempFah2Cel', 'ConTempCel2Fah']);
$server->handle();
PHP

for mode in "with WSDL" "without WSDL"; do
  port=$(free_port)
  wsdl=""
  if [ "$mode" = "with WSDL" ]; then
    wsdl=$work/service.wsdl
    write_wsdl "http://127.0.0.1:$port/bin/Quorvel.dll?Handler=Default" "$wsdl"
  fi
  QUORVEL_WSDL=$wsdl timeout 300 php -S "127.0.0.1:$port" "$work/server.php" >"$work/server-$port.log" 2>&1 &
  started+=($!)
  wait_for_port "$port"
  check_quorvel_client "PHP SoapServer" "$mode" "127.0.0.1:$port"
done
finish
