#!/usr/bin/env python3
"""A management server that fails the way servers in the field do, for the end-to-end tests.

usage: fault_server.py --log FILE --policy TEXT --drip-policy TEXT [--tls-cert PEM --tls-key KEY]

Each fault answers under its own path, "/<fault>/api/<endpoint>", so the agent configured with
"http://127.0.0.1:PORT/<fault>/api/report" meets that fault in every request it makes:

  ok                a working server: 200, and the policy (--policy) for "commands"
  silent            reads the request and says nothing until the client hangs up
  dripping          a whole answer holding --drip-policy, one byte every DRIP_PAUSE, its
                    headers padded so that all of it would take far longer than any limit
  unauthorized      401 with a JSON body
  failing           500 with a JSON body
  html              200 with an HTML page
  empty             200 with an empty body
  huge              200 announcing a 200 MB body, and sending it for as long as it is read
  huge-unannounced  the same without a Content-Length (the body ends when the connection does)
  redirect          302 to the same endpoint on another host (127.0.0.2), which records whatever
                    reaches it

With a certificate, a TLS listener answers like "ok" to whoever sends it a request. One more port
is reserved and closed again: nothing listens there.

Printed on standard output once ready, one per line: "listening on 127.0.0.1:PORT",
"elsewhere on 127.0.0.2:PORT", "tls on 127.0.0.1:PORT" (with a certificate) and
"closed on 127.0.0.1:PORT". The log file gets one line per request, and one per connection left
without a request ("- - -" for fault, method and endpoint; a failed handshake among them):
  LISTENER FAULT METHOD ENDPOINT key=present|absent OUTCOME MS sent=BYTES
where MS is the time from the request's end to the exchange's end (the answer written, or the
client gone) and BYTES what was written of the answer.
"""
import argparse
import re
import select
import socket
import socketserver
import ssl
import sys
import threading
import time

DRIP_PAUSE = 0.1
HUGE = 200 * 1024 * 1024
CHUNK = 64 * 1024
GIVE_UP = 120  # seconds: nothing here waits longer for a client

ROUTE = re.compile(r"^/([a-z-]+)/api/([a-z]+)$")


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def line(self, *fields):
        with self.lock:
            self.file.write(" ".join(str(f) for f in fields) + "\n")
            self.file.flush()


def answer(status, body=b"", content_type="application/json", extra=""):
    reason = {200: "OK", 302: "Found", 401: "Unauthorized", 404: "Not Found", 500: "Internal Server Error"}[status]
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: {content_type}\r\n{extra}"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    return head.encode() + body


def read_request(sock):
    """The request line, the headers (lower-case names) and the body; None when the client left."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    want = int(headers.get("content-length", "0") or 0)
    while len(body) < want:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        body += chunk
    return lines[0], headers, body


def client_gone(sock, wait):
    """Waits up to `wait` seconds; true once the client has closed or reset the connection."""
    readable, _, _ = select.select([sock], [], [], wait)
    if not readable:
        return False
    try:
        return sock.recv(4096) == b""
    except OSError:
        return True


def write_all(sock, data):
    """Writes data; the bytes written, and whether all of them were."""
    sent = 0
    try:
        while sent < len(data):
            sent += sock.send(data[sent:])
    except OSError:
        return sent, False
    return sent, True


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        sock = self.request
        sock.settimeout(GIVE_UP)
        if server.tls:
            try:
                sock = server.tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                server.log.line(server.name, "-", "-", "-", "key=absent", "handshake-failed:" + type(e).__name__,
                                0, "sent=0")
                return
        try:
            request = read_request(sock)
        except OSError:
            request = None
        if request is None:
            server.log.line(server.name, "-", "-", "-", "key=absent", "no-request", 0, "sent=0")
            return
        line, headers, _ = request
        method, _, rest = line.partition(" ")
        path = rest.rpartition(" ")[0]
        key = "key=present" if "x-api-key" in headers else "key=absent"
        start = time.monotonic()
        m = ROUTE.match(path)
        if server.name == "elsewhere" or not m:
            fault, endpoint = "-", path
            outcome, sent = self.reply(sock, answer(404))
        else:
            fault, endpoint = m.group(1), m.group(2)
            outcome, sent = self.play("ok" if server.tls else fault, endpoint, sock)
        ms = int((time.monotonic() - start) * 1000)
        server.log.line(server.name, fault, method, endpoint, key, outcome, ms, f"sent={sent}")

    def reply(self, sock, data):
        sent, whole = write_all(sock, data)
        return ("answered" if whole else "client-gone"), sent

    def play(self, fault, endpoint, sock):
        cfg = self.server.cfg
        if fault == "ok":
            return self.reply(sock, answer(200, cfg.policy.encode() if endpoint == "commands" else b""))
        if fault == "silent":
            return ("client-gone" if client_gone(sock, GIVE_UP) else "gave-up"), 0
        if fault == "dripping":
            body = cfg.drip_policy.encode()
            data = answer(200, body, extra="X-Padding: " + "p" * 1000 + "\r\n")
            sent = 0
            for byte in data:
                n, whole = write_all(sock, bytes([byte]))
                sent += n
                if not whole or client_gone(sock, DRIP_PAUSE):
                    return "client-gone", sent
            return "answered", sent
        if fault == "unauthorized":
            return self.reply(sock, answer(401, b'{"error":"invalid API key"}'))
        if fault == "failing":
            return self.reply(sock, answer(500, b'{"error":"internal error","blocked":[]}'))
        if fault == "html":
            page = b"<!DOCTYPE html><html><head><title>Sign in</title></head><body>Wi-Fi login</body></html>"
            return self.reply(sock, answer(200, page, content_type="text/html"))
        if fault == "empty":
            return self.reply(sock, answer(200))
        if fault in ("huge", "huge-unannounced"):
            length = f"Content-Length: {HUGE}\r\n" if fault == "huge" else ""
            head = f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{length}Connection: close\r\n\r\n"
            sent, whole = write_all(sock, head.encode())
            chunk = b" " * CHUNK
            body = 0
            while whole and body < HUGE:
                n, whole = write_all(sock, chunk[:min(CHUNK, HUGE - body)])
                body += n
            return ("answered" if whole else "client-gone"), sent + body
        if fault == "redirect":
            location = f"Location: http://127.0.0.2:{cfg.elsewhere_port}/api/{endpoint}\r\n"
            return self.reply(sock, answer(302, extra=location))
        return self.reply(sock, answer(404))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, address, cfg, log, tls=None):
        super().__init__((address, 0), Handler)
        self.name, self.cfg, self.log, self.tls = name, cfg, log, tls


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--policy", required=True)
    p.add_argument("--drip-policy", required=True)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    cfg = p.parse_args()
    log = Log(cfg.log)

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    elsewhere = Server("elsewhere", "127.0.0.2", cfg, log)
    cfg.elsewhere_port = elsewhere.server_address[1]
    servers = [Server("main", "127.0.0.1", cfg, log), elsewhere]
    if cfg.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cfg.tls_cert, cfg.tls_key)
        servers.append(Server("tls", "127.0.0.1", cfg, log, context))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()

    print(f"listening on 127.0.0.1:{servers[0].server_address[1]}")
    print(f"elsewhere on 127.0.0.2:{cfg.elsewhere_port}")
    if cfg.tls_cert:
        print(f"tls on 127.0.0.1:{servers[2].server_address[1]}")
    print(f"closed on 127.0.0.1:{closed}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
