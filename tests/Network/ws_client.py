# A real WebSocket client (python3-websockets) against a game's WebSocket server:
# the upgrade, the native handshake as binary messages, one packet each way, and
# a request whose Connection header is written in lower case. Prints one line per
# check; waits for a line on stdin before it starts connecting.
import asyncio
import base64
import hashlib
import socket
import struct
import sys

import websockets

CLIENT = (0xCAFEBABE, 0xDEAFBEAD)
SERVER = (0xF00DBEEB, 0xDEADB00B)
port = int(sys.argv[1])


def log(*args):
    print(*args, flush=True)


async def main():
    ws = None
    for _ in range(4000):
        try:
            ws = await websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=10, compression=None)
            break
        except OSError:
            await asyncio.sleep(0.002)
    if ws is None:
        log("no connection")
        return
    key = ws.request_headers["Sec-WebSocket-Key"]
    want = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    log("accept", ws.response_headers["Sec-WebSocket-Accept"] == want)
    greeting = await asyncio.wait_for(ws.recv(), 10)
    log("greeting", greeting == b"LF:Parlor-Connect\0")
    await ws.send(struct.pack("<IIII", CLIENT[0], CLIENT[1], 16, 0))
    confirmation = await asyncio.wait_for(ws.recv(), 10)
    log("confirmation", confirmation == struct.pack("<III", SERVER[0], SERVER[1], 12))
    payload = b"hello ws\0"
    packet = struct.pack("<IIi", 0xDEADC0DE, 12, len(payload)) + payload
    await ws.send(packet)
    echo = await asyncio.wait_for(ws.recv(), 10)
    log("echo", echo == packet)

    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nconnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    s.settimeout(10)
    answer = b""
    try:
        while True:
            d = s.recv(4096)
            if not d:
                break
            answer += d
    except OSError:
        pass
    log("lowercase answer", repr(answer))
    s.close()
    await ws.close()
    log("done")


sys.stdin.readline()
asyncio.run(main())
