#!/usr/bin/env python3
"""soap_calls.py PORT CALLS ENVELOPE: CALLS ConTempFah2Cel(212) calls, one after another, on one
keep-alive connection to 127.0.0.1:PORT; every answer must be a 200 holding "return" 100 on the
same connection. Prints "calls N" when all went through, else exits 1 naming the first fault."""
import socket
import sys

PATH = "/bin/Quorvel.dll?Handler=Default"


def main():
    port, calls, envelope = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(envelope, "rb") as f:
        body = f.read()
    request = (f"POST {PATH} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"#ConTempFah2Cel\"\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    pending = b""
    for call in range(calls):
        connection.sendall(request)
        while b"\r\n\r\n" not in pending:
            pending += receive(connection, call)
        head, pending = pending.split(b"\r\n\r\n", 1)
        length = content_length(head, call)
        while len(pending) < length:
            pending += receive(connection, call)
        answer, pending = pending[:length], pending[length:]
        if not head.startswith(b"HTTP/1.1 200") or b">100</return>" not in answer:
            sys.exit(f"soap_calls: call {call} answered {head!r} {answer[:200]!r}")
    connection.close()
    print(f"calls {calls}")


def receive(connection, call):
    data = connection.recv(65536)
    if not data:
        sys.exit(f"soap_calls: the server closed the connection at call {call}")
    return data


def content_length(head, call):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value)
    sys.exit(f"soap_calls: call {call} has no Content-Length: {head!r}")


if __name__ == "__main__":
    main()
