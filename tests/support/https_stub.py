#!/usr/bin/python3
"""A small HTTPS server for tests: answers from a routes file that the test
rewrites at will, records every request, listens on 127.0.0.1 only."""
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

workdir = sys.argv[1]
routes_path = os.path.join(workdir, "routes.json")
log_path = os.path.join(workdir, "requests.jsonl")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        try:
            with open(routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path) or routes.get(urlsplit(self.path).path)
        if route is None:
            route = {"status": 404, "body": "{\"error\":\"not found\"}"}
        time.sleep(float(route.get("delay", 0)))
        body = route.get("body", "").encode("utf-8")
        self.send_response(int(route.get("status", 200)))
        for key, value in route.get("headers", {}).items():
            self.send_header(key, value)
        self.send_header("Content-Type", route.get("contentType", "application/json"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(workdir, "server.pem"), os.path.join(workdir, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
tmp = os.path.join(workdir, "port.tmp")
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, os.path.join(workdir, "port"))
server.serve_forever()
