#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 for the schedule tests.

usage: http_test_server.py ROUTES LOG [CERT KEY]

ROUTES is a JSON file, read anew for every request, mapping a path (without its query) to:
  status   (200)        headers  {name: value}
  body     text         body_file  a file whose bytes are the body
  repeat   {"byte": "a", "count": n}  a body of n copies of one byte
  gzip     true: send the body gzip-compressed with "content-encoding: gzip"
  drip     {"interval": seconds, "count": n}: announce n bytes and send one per interval
  length   false: announce no length and end the body by closing the connection
Unknown paths answer 404. Every request is appended to LOG as one JSON line with its path and
lower-cased headers. The chosen port is printed as "PORT <n>" once the server listens.
"""

import gzip
import http.server
import json
import ssl
import sys
import threading
import time


def main():
    routes_path, log_path = sys.argv[1], sys.argv[2]
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(log_path, "a", encoding="utf-8") as log:
                headers = {k.lower(): v for k, v in self.headers.items()}
                log.write(json.dumps({"path": self.path, "headers": headers}) + "\n")
            with open(routes_path, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                self.answer(404, {}, b"not found")
                return
            body = b""
            if "body" in route:
                body = route["body"].encode("utf-8")
            elif "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            elif "repeat" in route:
                body = route["repeat"]["byte"].encode("latin-1") * route["repeat"]["count"]
            headers = dict(route.get("headers", {}))
            if route.get("gzip"):
                body = gzip.compress(body)
                headers["Content-Encoding"] = "gzip"
            if "drip" in route:
                self.drip(route.get("status", 200), headers, route["drip"])
                return
            self.answer(route.get("status", 200), headers, body, route.get("length", True))

        def answer(self, status, headers, body, length=True):
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            if length:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.close_connection = True
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass

        def drip(self, status, headers, drip):
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(drip["count"]))
            self.end_headers()
            try:
                for _ in range(drip["count"]):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(drip["interval"])
            except OSError:
                pass
            self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # Clients that stop reading on purpose (limits, time-outs) are no server error.
    server.handle_error = lambda request, address: None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
