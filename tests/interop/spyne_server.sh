#!/usr/bin/env bash
# spyne_server.sh: QuorvelClient against a spyne server of the same contract (rpc operations in
# urn:QuorvelService, results named "return"), spyne's SOAP 1.1 on its WSGI server. Manual.
#   tests/interop/spyne_server.sh
set -euo pipefail
source "$(dirname "$0")/interop_common.sh"
python=/usr/bin/python3  # Debian's, which has the package
$python -c 'import spyne' 2>/dev/null || { echo "spyne_server: apt-get install python3-spyne" >&2; exit 2; }
port=$(free_port)

cat >"$work/server.py" <<'PY'
import sys
from wsgiref.simple_server import make_server
from spyne import Application, Double, ServiceBase, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

class QuorvelService(ServiceBase):
    @rpc(Double, _in_variable_names={"f": "dFahrenheit"}, _returns=Double, _out_variable_name="return")
    def ConTempFah2Cel(ctx, f):
        return (f - 32) / 1.8

    @rpc(Double, _in_variable_names={"c": "dCelsius"}, _returns=Double, _out_variable_name="return")
    def ConTempCel2Fah(ctx, c):
        return c * 1.8 + 32

application = Application([QuorvelService], "urn:QuorvelService", in_protocol=Soap11(), out_protocol=Soap11())
make_server("127.0.0.1", int(sys.argv[1]), WsgiApplication(application)).serve_forever()
PY
timeout 300 $python "$work/server.py" "$port" >"$work/server.log" 2>&1 &
started+=($!)
wait_for_port "$port"
check_quorvel_client spyne "without WSDL" "127.0.0.1:$port"
finish
