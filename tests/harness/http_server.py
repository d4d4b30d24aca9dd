"""The HTTP and HTTPS servers the HTTP builtin tests talk to, on 127.0.0.1 only.

usage: http_server.py DIR

Makes a test CA and three server certificates in DIR with the openssl program,
starts four servers on free ports and prints one line
"READY http=P https=P wrongname=P selfsigned=P ca=DIR/ca.pem", then serves until
its standard input closes (or the test ends it):

  http        plain HTTP
  https       a certificate from the test CA for 127.0.0.1 and localhost
  wrongname   a certificate from the test CA for another host name only
  selfsigned  a self-signed certificate for 127.0.0.1 that no CA vouches for

Paths (every method):
  /text            200 "hello from the server", header X-Test: yes
  /status/N        status N, body "status N"
  /redirect        302 to /text
  /redirect-loop   302 to itself
  /echo            200 and JSON of the request: method, headers (names lower-cased), body
  /binary          200 and the five bytes "ab\\0cd"
  /large/N/KEY     N bytes "abc...z" repeated, Content-Length N: the first half at
                   once, the rest once /release/N/KEY was asked for (at most 20 s
                   later), so the client surely sees the body arrive in parts
  /release/N/KEY   200 "released", and /large/N/KEY goes on
  /unannounced/N   N bytes "abc...z" repeated without a length, the end of the
                   body being the close
  /cut             Content-Length 200000, then 100000 bytes and the connection closes
  /hang            reads the request and answers nothing until the client goes
                   (at most 20 seconds)
  /endless         200 without a length, then "x" bytes until the client goes (at
                   most 3 GiB or 60 seconds), the end of the body being the close
  /huge            the same, with Content-Length 3 GiB
"""
import http.server
import json
import os
import select
import ssl
import subprocess
import sys
import threading
import time


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(d):
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
            "-subj", "/CN=Runner Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, alt in (("good", "IP:127.0.0.1,DNS:localhost"), ("wrongname", "DNS:elsewhere.test")):
        openssl("req", "-new", *key, "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr",
                "-subj", f"/CN={name}")
        with open(f"{d}/{name}.ext", "w") as f:
            f.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
                "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "2", "-extfile", f"{d}/{name}.ext")
    openssl("req", "-x509", *key, "-keyout", f"{d}/selfsigned.key", "-out", f"{d}/selfsigned.pem",
            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")


releases = {}
releases_lock = threading.Lock()


def release(key):
    with releases_lock:
        return releases.setdefault(key, threading.Event())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path
        if path == "/text":
            self.answer(200, b"hello from the server", [("X-Test", "yes")])
        elif path.startswith("/status/"):
            n = int(path[len("/status/"):])
            self.answer(n, b"status %d" % n)
        elif path == "/redirect":
            self.answer(302, b"", [("Location", "/text")])
        elif path == "/redirect-loop":
            self.answer(302, b"", [("Location", "/redirect-loop")])
        elif path == "/echo":
            seen = {"method": self.command,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("latin-1")}
            self.answer(200, json.dumps(seen).encode(), [("Content-Type", "application/json")])
        elif path == "/binary":
            self.answer(200, b"ab\0cd")
        elif path.startswith("/large/"):
            n, key = path[len("/large/"):].split("/")
            n = int(n)
            data = bytes(ord("a") + i % 26 for i in range(n))
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(data[:n // 2])
            self.wfile.flush()
            release(key).wait(20)
            self.wfile.write(data[n // 2:])
        elif path.startswith("/unannounced/"):
            n = int(path.split("/")[-1])
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(bytes(ord("a") + i % 26 for i in range(n)))
            self.close_connection = True
        elif path.startswith("/release/"):
            release(path.split("/")[-1]).set()
            self.answer(200, b"released")
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "200000")
            self.end_headers()
            self.wfile.write(b"x" * 100000)
            self.wfile.flush()
            self.close_connection = True
        elif path in ("/endless", "/huge"):
            size = 3 << 30
            self.send_response(200)
            if path == "/huge":
                self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            end = time.time() + 60
            sent = 0
            try:
                while sent < size and time.time() < end:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/hang":
            end = time.time() + 20
            while time.time() < end:
                readable, _, _ = select.select([self.connection], [], [], 0.1)
                if readable and not self.connection.recv(1, 0):
                    break
            self.close_connection = True
        else:
            self.answer(404, b"no such path")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = route


def serve(certificate=None, d=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{d}/{certificate}.pem", f"{d}/{certificate}.key")
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    make_certificates(d)
    servers = {"http": serve(), "https": serve("good", d), "wrongname": serve("wrongname", d),
               "selfsigned": serve("selfsigned", d)}
    ports = " ".join(f"{k}={s.server_address[1]}" for k, s in servers.items())
    print(f"READY {ports} ca={d}/ca.pem", flush=True)
    sys.stdin.read()
    for s in servers.values():
        s.shutdown()


if __name__ == "__main__":
    main()
