"""WebSocket servers (standard library only) the runner's WebSocket client tests
talk to, on 127.0.0.1 only.

usage: ws_server.py DIR

Makes the test CA and certificates in DIR (tests/harness/http_server.py's, plus
one that expired), starts the servers on free ports and prints one line
"READY name=P ... ca=DIR/ca.pem", then serves until its standard input closes.
Each server prints "name LINE" for what it saw:

  ws, wss      the echo server, plain and with the good certificate. After the
               upgrade it sends a text message in three fragments
               ("one-", "two-", "three") and a ping "pp"; it echoes every text
               and binary message, follows the echo of "close" with a close
               frame of code 4001 (in the same write), and logs REQ (request line), HOST, PROTO, UNMASKED (a client
               frame without a mask), PONG, GOT text|binary PAYLOAD (or "N bytes"
               beyond 64), CLOSE CODE (the
               client's close, after which the server ends the connection).
  wrongname, selfsigned, expired   the echo server with that certificate
  badaccept    answers 101 with a wrong Sec-WebSocket-Accept
  status400    answers 400 with Content-Length 5, the body 0.2 s later
"""
import base64
import hashlib
import os
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from http_server import make_certificates, openssl  # noqa: E402

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
lock = threading.Lock()


def log(name, *args):
    with lock:
        print(name, *args, flush=True)


def make_expired(d):
    # A certificate from the test CA whose validity ended years ago.
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-new", *key, "-keyout", f"{d}/expired.key", "-out", f"{d}/expired.csr", "-subj", "/CN=expired")
    os.makedirs(f"{d}/ca-db", exist_ok=True)
    open(f"{d}/ca-db/index.txt", "w").close()
    with open(f"{d}/ca-db/serial", "w") as f:
        f.write("1000\n")
    with open(f"{d}/ca.cnf", "w") as f:
        f.write(f"""[ca]
default_ca = test
[test]
dir = {d}/ca-db
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir
default_md = sha256
policy = any
copy_extensions = none
x509_extensions = ext
[any]
commonName = supplied
[ext]
subjectAltName = IP:127.0.0.1,DNS:localhost
basicConstraints = CA:FALSE
""")
    openssl("ca", "-batch", "-config", f"{d}/ca.cnf", "-cert", f"{d}/ca.pem", "-keyfile", f"{d}/ca.key",
            "-in", f"{d}/expired.csr", "-out", f"{d}/expired.pem", "-startdate", "20200101000000Z",
            "-enddate", "20200201000000Z", "-notext")


def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    lines = data.split(b"\r\n\r\n")[0].decode().split("\r\n")
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    return lines[0], headers


def make_handler(name, mode, context):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            sock = self.request
            try:
                if context:
                    try:
                        sock = context.wrap_socket(sock, server_side=True)
                    except (ssl.SSLError, OSError) as e:
                        log(name, "TLSFAIL", type(e).__name__)
                        return
                first, headers = read_request(sock)
                log(name, "REQ", first)
                log(name, "HOST", headers.get("host", "-"))
                log(name, "PROTO", headers.get("sec-websocket-protocol", "-"))
                if mode == "status400":
                    sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 5\r\n\r\n")
                    time.sleep(0.2)
                    sock.sendall(b"nope!")
                    time.sleep(1)
                    return
                accept = base64.b64encode(hashlib.sha1(headers.get("sec-websocket-key", "").encode() + GUID).digest())
                if mode == "badaccept":
                    accept = base64.b64encode(b"x" * 20)
                answer = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Accept: " + accept + b"\r\n")
                if "sec-websocket-protocol" in headers:
                    answer += b"Sec-WebSocket-Protocol: " + headers["sec-websocket-protocol"].encode() + b"\r\n"
                sock.sendall(answer + b"\r\n")
                sock.sendall(frame(1, b"one-", False) + frame(0, b"two-", False) + frame(0, b"three") +
                             frame(9, b"pp"))
                while True:
                    b0, b1 = read_exact(sock, 2)
                    opcode, n = b0 & 15, b1 & 127
                    if n == 126:
                        n = struct.unpack(">H", read_exact(sock, 2))[0]
                    elif n == 127:
                        n = struct.unpack(">Q", read_exact(sock, 8))[0]
                    mask = read_exact(sock, 4) if b1 & 128 else None
                    if not mask:
                        log(name, "UNMASKED")
                    payload = bytearray(read_exact(sock, n))
                    if mask:
                        for i in range(n):
                            payload[i] ^= mask[i % 4]
                    payload = bytes(payload)
                    if opcode == 10:
                        log(name, "PONG", payload.decode(errors="replace"))
                    elif opcode in (1, 2):
                        kind = "text" if opcode == 1 else "binary"
                        shown = payload.decode(errors="replace") if len(payload) <= 64 else "%d bytes" % len(payload)
                        log(name, "GOT", kind, shown)
                        if payload == b"close":
                            # The echo and the close in one write: they arrive together.
                            sock.sendall(frame(opcode, payload) + frame(8, struct.pack(">H", 4001)))
                            continue
                        sock.sendall(frame(opcode, payload))
                    elif opcode == 8:
                        # The client's close (its answer to ours, or its own), then
                        # the server ends the connection first.
                        log(name, "CLOSE", struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else "-")
                        return
            except (EOFError, OSError, ValueError):
                return

    return Handler


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    make_certificates(d)
    make_expired(d)

    def tls(cert):
        c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        c.load_cert_chain(f"{d}/{cert}.pem", f"{d}/{cert}.key")
        return c

    plan = {"ws": ("echo", None), "wss": ("echo", tls("good")), "wrongname": ("echo", tls("wrongname")),
            "selfsigned": ("echo", tls("selfsigned")), "expired": ("echo", tls("expired")),
            "badaccept": ("badaccept", None), "status400": ("status400", None)}
    servers = {}
    for name, (mode, context) in plan.items():
        s = Server(("127.0.0.1", 0), make_handler(name, mode, context))
        threading.Thread(target=s.serve_forever, daemon=True).start()
        servers[name] = s
    ports = " ".join(f"{k}={s.server_address[1]}" for k, s in servers.items())
    print(f"READY {ports} ca={d}/ca.pem", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
