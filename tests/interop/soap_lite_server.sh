#!/usr/bin/env bash
# soap_lite_server.sh: QuorvelClient against a SOAP::Lite server of the same contract (namespace
# urn:QuorvelService, results named "return" and typed xsd:double). SOAP::Lite's own check
# wants SOAPAction "urn:QuorvelService#op" and refuses the client's "#op", so the server
# accepts any action, as its on_action hook allows. Manual, not in CI.
#   tests/interop/soap_lite_server.sh
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
need perl
perl -MSOAP::Transport::HTTP -e1 2>/dev/null || { echo "soap_lite_server: apt-get install libsoap-lite-perl" >&2; exit 2; }
port=$(free_port)

cat >"$work/server.pl" <<'PERL'
package QuorvelService;
use SOAP::Lite;
sub ConTempFah2Cel { my ($class, $f) = @_; SOAP::Data->name('return')->type(double => ($f - 32) / 1.8) }
sub ConTempCel2Fah { my ($class, $c) = @_; SOAP::Data->name('return')->type(double => $c * 1.8 + 32) }
package main;
use SOAP::Transport::HTTP;
my $daemon = SOAP::Transport::HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => $ARGV[0], ReuseAddr => 1)
  ->dispatch_to('QuorvelService');
$daemon->on_action(sub { });
$daemon->handle;
PERL
timeout 300 perl "$work/server.pl" "$port" >"$work/server.log" 2>&1 &
started+=($!)
wait_for_port "$port"
check_quorvel_client SOAP::Lite "without WSDL" "127.0.0.1:$port"
finish
