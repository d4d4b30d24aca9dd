"""The publisher's content server the content extension tests talk to: HTTPS on
127.0.0.1 only, with a test CA made at start-up.

usage: content_server.py DIR

Makes the CA and a certificate for 127.0.0.1 in DIR (as http_server.py does),
starts one HTTPS server on a free port and prints one line
"READY https=P ca=DIR/ca.pem", then serves until its standard input closes.

Every GET is answered from DIR/www: the path without its query names the file.
  FILE            200 and its bytes
  FILE.cut        (when FILE.cut exists instead) Content-Length of the whole file,
                  half of it, then the connection closes
  anything else   404
Every request's path, query included, is appended as one line to DIR/requests.log
before it is answered, so a test can tell what was asked for.
"""
import http.server
import os
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from http_server import make_certificates  # noqa: E402

root = ""
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in one write, at once: no wait for a delayed ACK.
    disable_nagle_algorithm = True
    wbufsize = 1 << 16

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock:
            with open(os.path.join(root, "requests.log"), "a") as f:
                f.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        www = os.path.realpath(os.path.join(root, "www"))
        file = os.path.realpath(os.path.join(www, path.lstrip("/")))
        if not file.startswith(www + os.sep):
            file = ""
        if file and os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif file and os.path.isfile(file + ".cut"):
            with open(file + ".cut", "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        else:
            body = b"no such file"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


def main():
    global root
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "www"), exist_ok=True)
    make_certificates(root)
    # Eight workers connect at once, each afresh: the default backlog of 5 would drop some.
    http.server.ThreadingHTTPServer.request_queue_size = 128
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{root}/good.pem", f"{root}/good.key")
    # The handshake happens in each connection's own thread, not in the accepting one.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"READY https={server.server_address[1]} ca={root}/ca.pem", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
