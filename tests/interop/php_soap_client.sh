#!/usr/bin/env bash
# php_soap_client.sh: PHP's SoapClient calls the service, in WSDL mode with the service's own
# WSDL and in non-WSDL mode (location and uri only), and each result must be a PHP float of the
# right value. Manual, not in CI.
#   tests/interop/php_soap_client.sh [SERVICE_URL]   (default: a service started from build/)
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
need php "apt-get install php-cli php-soap"
php -r 'exit(class_exists("SoapClient") ? 0 : 1);' || { echo "php_soap_client: php-soap is needed" >&2; exit 2; }
service_url "${1:-}"

cat >"$work/calls.php" <<'PHP'
<?php
$url = $argv[1];
$calls = [['ConTempFah2Cel', 'dFahrenheit', 212.0, 100.0], ['ConTempCel2Fah', 'dCelsius', 100.0, 212.0],
          ['ConTempFah2Cel', 'dFahrenheit', -40.0, -40.0], ['ConTempCel2Fah', 'dCelsius', 37.5, 99.5],
          ['ConTempFah2Cel', 'dFahrenheit', 212, 100.0]];
$options = ['connection_timeout' => 10, 'exceptions' => true];
$modes = [
  'with WSDL' => fn() => new SoapClient("$url&wsdl", $options + ['cache_wsdl' => WSDL_CACHE_NONE]),
  'without WSDL' => fn() => new SoapClient(null, $options + ['location' => $url, 'uri' => 'urn:QuorvelService']),
];
ini_set('default_socket_timeout', 10);
foreach ($modes as $mode => $make) {
  $client = $make();
  foreach ($calls as [$op, $param, $value, $expected]) {
    try {
      $result = $mode === 'with WSDL'
          ? $client->$op($value)
          : $client->__soapCall($op, [new SoapParam($value, $param)], ['soapaction' => "#$op"]);
    } catch (SoapFault $fault) {
      $result = "fault: " . $fault->getMessage();
    }
    $ok = is_float($result) && $result === $expected;
    printf("%s\tPHP SoapClient  client  %s  %s(%s) -> %s %s\n", $ok ? 'PASS' : 'FAIL', $mode, $op,
           var_export($value, true), gettype($result), var_export($result, true));
  }
}
PHP
while IFS=$'\t' read -r verdict text; do report "$verdict" "$text"; done \
  < <(timeout 120 php "$work/calls.php" "$SERVICE_URL" || echo "FAIL	PHP SoapClient  client  php exited with $?")
finish
