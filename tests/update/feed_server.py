#!/usr/bin/env python3
"""A local HTTPS update feed for tests and benchmarks.

Serves the files of ROOT on 127.0.0.1 at a port the system picks, printed as
the first line of standard output. Files beside a served path change how it
is answered (PATH is the request path inside ROOT):

  PATH.redirect   302 to the address the file holds
  PATH.status     that status code, empty body
  PATH.stall      headers announcing the length the file holds, then silence
  PATH.announce   the real body, but Content-Length as the file says
  PATH.nolength   the body of PATH without Content-Length (ends at close)

Every request path is appended to ROOT/requests.log.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import time
import urllib.parse

PIECE = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.normpath(os.path.join(root, rel))
        with open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as log:
            log.write("/" + rel + "\n")
        if not path.startswith(root + os.sep):
            return self.answer(404)
        side = lambda kind: path + "." + kind
        if os.path.exists(side("redirect")):
            self.send_response(302)
            self.send_header("Location", open(side("redirect")).read().strip())
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if os.path.exists(side("status")):
            return self.answer(int(open(side("status")).read().strip()))
        if os.path.exists(side("stall")):
            self.send_response(200)
            self.send_header("Content-Length", open(side("stall")).read().strip() or "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
            return
        if not os.path.isfile(path):
            return self.answer(404)
        size = os.path.getsize(path)
        self.send_response(200)
        if os.path.exists(side("announce")):
            self.send_header("Content-Length", open(side("announce")).read().strip())
        elif not os.path.exists(side("nolength")):
            self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            with open(path, "rb") as f:
                while True:
                    piece = f.read(PIECE)
                    if not piece:
                        break
                    self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def answer(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("cert")
    ap.add_argument("key")
    args = ap.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
