"""The analytics collector and consent server the glue tests talk to, plain HTTP
on 127.0.0.1 only.

usage: collector_server.py DIR

Prints "READY port=P" and serves until its standard input closes. Each test has
a folder DIR/NS of its own, named by the first part of the path:

  POST /NS/v1/events   appends {"key": X-Api-Key or null, "body": the JSON body}
                       as a line to DIR/NS/events.jsonl; status 200, or the number
                       in DIR/NS/events_status
  GET  /NS/v1/config   appends a line to DIR/NS/config_requests; answers the
                       content of DIR/NS/config.json (status 200, or the number in
                       DIR/NS/config_status)
  GET  /NS/consent     {"status": the word in DIR/NS/consent.txt}; appends a line to
                       DIR/NS/consent_requests; 500 when the file is missing
"""
import http.server
import json
import os
import sys
import threading

ROOT = sys.argv[1]


def read(path, otherwise=None):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return otherwise


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def place(self):
        parts = self.path.strip("/").split("/", 1)
        if len(parts) != 2 or "." in parts[0]:
            return None, None
        folder = os.path.join(ROOT, parts[0])
        os.makedirs(folder, exist_ok=True)
        return folder, parts[1]

    def do_POST(self):
        folder, rest = self.place()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        if rest != "v1/events":
            return self.answer(404, "{}")
        with open(os.path.join(folder, "events.jsonl"), "a") as f:
            f.write(json.dumps({"key": self.headers.get("X-Api-Key"), "body": json.loads(body)}) + "\n")
        self.answer(int(read(os.path.join(folder, "events_status"), "200")), "{}")

    def do_GET(self):
        folder, rest = self.place()
        if rest == "v1/config":
            with open(os.path.join(folder, "config_requests"), "a") as f:
                f.write("GET\n")
            status = int(read(os.path.join(folder, "config_status"), "200"))
            return self.answer(status, read(os.path.join(folder, "config.json"), '{"values": {}}'))
        if rest == "consent":
            with open(os.path.join(folder, "consent_requests"), "a") as f:
                f.write("GET\n")
            word = read(os.path.join(folder, "consent.txt"))
            if word is None:
                return self.answer(500, "{}")
            return self.answer(200, json.dumps({"status": word}))
        self.answer(404, "{}")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(f"READY port={server.server_address[1]}", flush=True)
sys.stdin.read()
server.shutdown()
