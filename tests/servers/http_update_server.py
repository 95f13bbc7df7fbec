#!/usr/bin/python3
"""A scripted HTTP server for the update tests.

Usage: http_update_server.py --root DIR [--tls-cert FILE --tls-key FILE]
Listens on 127.0.0.1 on a port of the system's choosing and prints
"READY <port>" once it accepts connections. Ends when stdin closes (the test
that started it went away) or on SIGTERM.

Every request reads DIR/routes.json afresh: an object whose keys are request
targets ("/download.php?action=version&file=Corvane"), each with
  status     HTTP status (200)
  body       the body as text, one byte per character, or
  file       the body from a file below DIR
  headers    more headers
  no_length  true: no Content-Length, the end of the body is the close
  send       send only this many bytes of the body, then close
  chunk      bytes per write (all at once when absent)
  delay_ms   pause after every chunk
  hold_after stop after this many bytes and keep the connection open until
             the client goes away (at most 30 s)
  location   a Location header (for redirects)
  auth       "user:password": 401 with a Basic challenge unless it is given
Unknown targets get 404. Every request is appended to DIR/requests.log as one
JSON line: target, user agent, whether an Authorization header came.
"""
import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time


def watch_parent():
    sys.stdin.buffer.read()
    os._exit(0)


def make_handler(root):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(os.path.join(root, "routes.json"), "rb") as f:
                routes = json.load(f)
            route = routes.get(self.path)
            with log_lock, open(os.path.join(root, "requests.log"), "a") as log:
                log.write(json.dumps({
                    "target": self.path,
                    "agent": self.headers.get("User-Agent", ""),
                    "authorized": "Authorization" in self.headers,
                }) + "\n")
            if route is None:
                route = {"status": 404, "body": "<html>Not Found</html>"}
            if "auth" in route:
                expected = "Basic " + base64.b64encode(route["auth"].encode()).decode()
                if self.headers.get("Authorization") != expected:
                    route = {"status": 401, "body": "denied",
                             "headers": {"WWW-Authenticate": 'Basic realm="updates"'}}
            if "file" in route:
                with open(os.path.join(root, route["file"]), "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("latin-1")
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in route:
                self.send_header("Location", route["location"])
            if not route.get("no_length"):
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if "send" in route:
                body = body[:route["send"]]
            hold = route.get("hold_after")
            if hold is not None:
                body = body[:hold]
            chunk = route.get("chunk") or max(len(body), 1)
            delay = route.get("delay_ms", 0) / 1000.0
            try:
                for i in range(0, len(body), chunk):
                    self.wfile.write(body[i:i + chunk])
                    self.wfile.flush()
                    if delay:
                        time.sleep(delay)
                if hold is not None:
                    self.connection.settimeout(30)
                    try:
                        while self.connection.recv(1024):
                            pass
                    except (OSError, socket.timeout):
                        pass
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root))
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=watch_parent, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
