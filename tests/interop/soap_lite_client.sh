#!/usr/bin/env bash
# soap_lite_client.sh: Perl's SOAP::Lite calls the service, with a stub from the service's WSDL
# and without one (proxy, uri and SOAPAction "#op"); each result must be the right number. The
# type shown is the answer's xsi:type as SOAP::Lite read it ("untyped" without one). Manual.
#   tests/interop/soap_lite_client.sh [SERVICE_URL]   (default: a service started from build/)
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
need perl
perl -MSOAP::Lite -e1 2>/dev/null || { echo "soap_lite_client: apt-get install libsoap-lite-perl" >&2; exit 2; }
service_url "${1:-}"

cat >"$work/calls.pl" <<'PERL'
use strict;
use warnings;
use Scalar::Util qw(looks_like_number);
use SOAP::Lite;
my $url = shift;
my @calls = (['ConTempFah2Cel', 'dFahrenheit', 212, 100], ['ConTempCel2Fah', 'dCelsius', 100, 212],
             ['ConTempFah2Cel', 'dFahrenheit', -40, -40], ['ConTempCel2Fah', 'dCelsius', 37.5, 99.5]);
sub line {
  my ($mode, $op, $value, $expected, $som, $result) = @_;
  my $type = 'untyped';
  if ($som && !$som->fault) {
    my $data = $som->dataof('//Body/[1]/[1]');
    $type = $data->type if $data && defined $data->type;
  } elsif ($som) {
    $result = 'fault: ' . $som->faultstring;
  }
  my $ok = defined $result && looks_like_number($result) && $result == $expected;
  printf "%s\tSOAP::Lite  client  %s  %s(%s) -> %s %s\n", $ok ? 'PASS' : 'FAIL', $mode, $op, $value, $type,
    defined $result ? $result : 'undef';
}
my $plain = SOAP::Lite->proxy($url, timeout => 10)->uri('urn:QuorvelService')->on_action(sub { "#$_[1]" });
for my $c (@calls) {
  my ($op, $param, $value, $expected) = @$c;
  my $som = $plain->call($op => SOAP::Data->name($param => $value));
  line('without WSDL', $op, $value, $expected, $som, $som->fault ? undef : $som->result);
}
my $stub = SOAP::Lite->service("$url&wsdl");
$stub->proxy($url, timeout => 10);
$stub->want_som(1);
for my $c (@calls) {
  my ($op, $param, $value, $expected) = @$c;
  my $som = $stub->$op($value);
  line('with WSDL', $op, $value, $expected, $som, $som->fault ? undef : $som->result);
}
PERL
while IFS=$'\t' read -r verdict text; do report "$verdict" "$text"; done \
  < <(timeout 120 perl "$work/calls.pl" "$SERVICE_URL" 2>&1 || echo "FAIL	SOAP::Lite  client  perl exited with $?")
finish
