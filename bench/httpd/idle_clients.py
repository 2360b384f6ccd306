#!/usr/bin/env python3
"""Holds many idle keep-alive connections open to one server and reports what they cost it.

Each connection comes from one of several 127.0.0.x source addresses (so that more than one
address's worth of ephemeral ports is available), makes one GET and then waits. With all of them
open, it reads the server's resident memory and times one request on a fresh connection.

  idle_clients.py --port P --pids PID[,PID...] --count N --path /x [--sources 4]
                  [--check-path P --check-body FILE --check-header 'Name: value' ...]
Prints key=value lines: opened, rss_before_kib, rss_after_kib, bytes_per_connection, check_ms.
"""
import argparse
import resource
import socket
import sys
import time


def rss_kib(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def read_response(sock):
    """Reads one response with a Content-Length body; returns its bytes."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head ended")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the body ended")
        body += chunk
    return head + b"\r\n\r\n" + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pids", required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--path", default="/")
    parser.add_argument("--sources", type=int, default=4)
    parser.add_argument("--check-path")
    parser.add_argument("--check-body")
    parser.add_argument("--check-header", action="append", default=[])
    parser.add_argument("--check-expect", default="")
    args = parser.parse_args()
    pids = [int(p) for p in args.pids.split(",")]

    need = args.count + 64
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if need > hard:
        print(f"error=the descriptor limit ({hard}) is below {need}: hold fewer connections")
        return 1
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))

    request = f"GET {args.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    time.sleep(0.5)
    before = rss_kib(pids)
    held = []
    try:
        for i in range(args.count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.settimeout(10)
            sock.bind((f"127.0.0.{2 + i % args.sources}", 0))
            sock.connect(("127.0.0.1", args.port))
            sock.sendall(request)
            if b" 200 " not in read_response(sock).split(b"\r\n", 1)[0]:
                raise RuntimeError(f"connection {i}: not 200")
            held.append(sock)
    except (OSError, RuntimeError, ConnectionError) as error:
        print(f"error=after {len(held)} connections: {error}")
    time.sleep(1.0)  # let the server settle into its idle state
    after = rss_kib(pids)
    print(f"opened={len(held)}")
    print(f"rss_before_kib={before}")
    print(f"rss_after_kib={after}")
    if held:
        print(f"bytes_per_connection={(after - before) * 1024 // len(held)}")

    if args.check_path:
        body = open(args.check_body, "rb").read() if args.check_body else b""
        method = "POST" if body else "GET"
        head = f"{method} {args.check_path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        head += "".join(h + "\r\n" for h in args.check_header)
        if body:
            head += f"Content-Length: {len(body)}\r\n"
        message = head.encode() + b"\r\n" + body
        times = []
        for _ in range(5):
            with socket.create_connection(("127.0.0.1", args.port), timeout=10) as sock:
                started = time.perf_counter()
                sock.sendall(message)
                answer = read_response(sock)
                times.append((time.perf_counter() - started) * 1000)
            if args.check_expect and args.check_expect.encode() not in answer:
                print("check=wrong answer")
                sys.exit(1)
        times.sort()
        print(f"check_ms={times[len(times) // 2]:.2f}")
    for sock in held:
        sock.close()
    return 0 if len(held) == args.count else 1


if __name__ == "__main__":
    sys.exit(main())
