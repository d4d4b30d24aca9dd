"""A WebSocket fuzzing server (standard library only, 127.0.0.1 only) that holds
a client to RFC 6455: each case sends its frames, the way a peer that means
harm or one that merely misbehaves would, and judges what the client does.

usage: ws_fuzz_server.py DIR

The client under test connects to /runCase?case=N for each case N (1-based) and
echoes every text and binary message it gets with the same kind. The server
prints "READY port=P cases=N PART=FIRST-LAST ..." (the parts a test runs, PARTS
below); after each case it prints "CASE N ID PASS" or "CASE N ID FAIL reason".
It serves until its standard input closes.

Cases, by section (numbered after the sections of the well-known client test
suite they follow, each written here from the RFC):
  1 framing: text and binary messages of 0 to 65536 bytes, one chopped
  2 pings and pongs: pongs echo pings, a 126-byte ping fails, unsolicited pongs
  3 reserved bits: every RSV pattern fails the connection (1002)
  4 reserved opcodes fail (1002)
  5 fragmentation: fragments join, pings between them, stray continuations and
    fragmented control frames fail
  6 UTF-8: valid text is echoed, invalid text fails with 1007, also across
    fragments and as soon as the invalid bytes arrive
  7 closing: close codes echoed, bad codes and payloads fail, nothing after a
    close is processed
  9 limits: messages up to 16 MiB, in fragments and in chopped writes, and
    long exchanges of messages each waiting for its echo
A failing case expects the client's close with its code, and no echo or pong
after the frame at fault; a passing one ends with the server's close 1000,
which the client must answer with 1000.
"""
import base64
import hashlib
import os
import queue
import socket
import socketserver
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_server import GUID, read_request  # noqa: E402

WAIT = 20.0  # seconds a step may wait for the client (sanitizer builds are slow)
out_lock = threading.Lock()


def say(*args):
    with out_lock:
        print(*args, flush=True)


def frame(opcode, payload=b"", fin=True, rsv=0, length=None, mask=None):
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    n = len(payload) if length is None else length
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if mask:
        head += mask
        payload = xor(payload, mask)
    return head + payload


def xor(data, mask):
    if not data:
        return b""
    n = len(data)
    key = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "little") ^ int.from_bytes(key, "little")).to_bytes(n, "little")


def close_frame(code=None, reason=b""):
    return frame(8, b"" if code is None else struct.pack(">H", code) + reason)


class Failed(Exception):
    pass


class Conn:
    """One client connection after the upgrade: frames out, client events in."""

    def __init__(self, sock):
        self.sock = sock
        self.events = queue.Queue()
        self.closed_by_client = False
        threading.Thread(target=self.reader, daemon=True).start()

    def read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(min(n - len(data), 1 << 20))
            if not chunk:
                raise EOFError
            data += chunk
        return bytes(data)

    def reader(self):
        pending = None  # (kind, parts) of a fragmented message
        try:
            while True:
                b0, b1 = self.read_exact(2)
                fin, rsv, opcode = b0 & 0x80, (b0 >> 4) & 7, b0 & 15
                n = b1 & 127
                if n == 126:
                    n = struct.unpack(">H", self.read_exact(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self.read_exact(8))[0]
                mask = self.read_exact(4) if b1 & 128 else None
                payload = self.read_exact(n)
                if mask is None:
                    self.events.put(("violation", "an unmasked frame from the client"))
                else:
                    payload = xor(payload, mask)
                if rsv:
                    self.events.put(("violation", "reserved bits from the client"))
                if opcode == 8:
                    code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
                    self.events.put(("close", code, payload[2:]))
                elif opcode == 9:
                    self.events.put(("ping", payload))
                elif opcode == 10:
                    self.events.put(("pong", payload))
                elif opcode in (1, 2):
                    kind = "text" if opcode == 1 else "binary"
                    if fin:
                        self.events.put((kind, payload))
                    else:
                        pending = (kind, [payload])
                elif opcode == 0 and pending:
                    pending[1].append(payload)
                    if fin:
                        self.events.put((pending[0], b"".join(pending[1])))
                        pending = None
                else:
                    self.events.put(("violation", "opcode %d from the client" % opcode))
        except (EOFError, OSError):
            self.events.put(("eof",))

    def send(self, data, chop=None, pause=0.0):
        try:
            if not chop:
                self.sock.sendall(data)
                return
            for i in range(0, len(data), chop):
                self.sock.sendall(data[i:i + chop])
                if pause:
                    time.sleep(pause)
        except OSError:
            pass  # the client may have gone: the events tell

    def next(self, wait=WAIT):
        try:
            e = self.events.get(timeout=wait)
        except queue.Empty:
            return ("timeout",)
        if e[0] == "violation":
            raise Failed(e[1])
        return e

    def expect(self, want, wait=WAIT):
        """The next event must be want: ("text", payload), ("pong", payload)..."""
        e = self.next(wait)
        if e != want:
            raise Failed("expected %s, got %s" % (show(want), show(e)))

    def expect_close(self, codes, wait=WAIT):
        e = self.next(wait)
        if e[0] != "close":
            raise Failed("expected a close %s, got %s" % (codes, show(e)))
        if e[1] not in codes:
            raise Failed("close code %s, expected %s" % (e[1], codes))
        self.closed_by_client = True

    def end_normally(self, code=1000, reason=b"", answers=(1000,)):
        """The server closes: the client must answer with the code."""
        self.send(close_frame(code, reason))
        self.expect_close(answers)

    def fails(self, code):
        """The client must fail the connection with the code, saying nothing else first."""
        self.expect_close((code,))


def show(e):
    if len(e) >= 2 and isinstance(e[1], (bytes, bytearray)) and len(e[1]) > 40:
        return "(%s, %d bytes)" % (e[0], len(e[1]))
    return repr(e)


# =============================================================================
# the cases
# =============================================================================

CASES = []  # (section, id, run)


def case(section, cid):
    def add(run):
        CASES.append((section, cid, run))
        return run
    return add


def echo(section, cid, opcode, payload, chop=None):
    kind = "text" if opcode == 1 else "binary"

    def run(c):
        c.send(frame(opcode, payload), chop)
        c.expect((kind, payload))
        c.end_normally()
    CASES.append((section, cid, run))


def failing(section, cid, code, sends, before=(), pause=0.0):
    """sends: frames (or (frame, chop)) sent in turn; before: what the client
    says first (echoes of what came before the fault)."""

    def run(c):
        for s in sends:
            data, chop = s if isinstance(s, tuple) else (s, None)
            c.send(data, chop)
            if pause:
                time.sleep(pause)
        for want in before:
            c.expect(want)
        c.fails(code)
    CASES.append((section, cid, run))


# ---- 1 framing ----
for i, n in enumerate([0, 125, 126, 127, 128, 65535, 65536]):
    echo(1, "1.1.%d" % (i + 1), 1, b"*" * n)
echo(1, "1.1.8", 1, b"*" * 65536, chop=997)
for i, n in enumerate([0, 125, 126, 127, 128, 65535, 65536]):
    echo(1, "1.2.%d" % (i + 1), 2, b"\xfe" * n)
echo(1, "1.2.8", 2, b"\xfe" * 65536, chop=997)


# ---- 2 pings and pongs ----
def pinging(cid, payload, chop=None):
    def run(c):
        c.send(frame(9, payload), chop)
        c.expect(("pong", payload))
        c.end_normally()
    CASES.append((2, cid, run))


pinging("2.1", b"")
pinging("2.2", b"Hello, world!")
pinging("2.3", bytes([0x00, 0xff, 0xfe, 0xfd, 0xfc, 0xfb, 0x00, 0xff]))
pinging("2.4", b"\xfe" * 125)
failing(2, "2.5", 1002, [frame(9, b"\xfe" * 126)])
pinging("2.6", b"\xfe" * 125, chop=1)


@case(2, "2.7")
def unsolicited_pong(c):
    c.send(frame(10))
    c.end_normally()


@case(2, "2.8")
def unsolicited_pong_payload(c):
    c.send(frame(10, b"unsolicited pong payload"))
    c.end_normally()


@case(2, "2.9")
def pong_then_ping(c):
    c.send(frame(10, b"unsolicited pong payload") + frame(9, b"ping payload"))
    c.expect(("pong", b"ping payload"))
    c.end_normally()


def ten_pings(cid, chop):
    def run(c):
        payloads = [b"payload-%d" % i for i in range(10)]
        c.send(b"".join(frame(9, p) for p in payloads), chop)
        for p in payloads:
            c.expect(("pong", p))
        c.end_normally()
    CASES.append((2, cid, run))


ten_pings("2.10", None)
ten_pings("2.11", 1)

# ---- 3 reserved bits ----
HELLO = b"Hello, world!"
failing(3, "3.1", 1002, [frame(1, HELLO, rsv=1)])
failing(3, "3.2", 1002, [frame(1, HELLO) + frame(1, HELLO, rsv=2) + frame(9)], before=[("text", HELLO)])


@case(3, "3.3")
def rsv_frame_by_frame(c):
    c.send(frame(1, HELLO))
    c.expect(("text", HELLO))
    c.send(frame(1, HELLO, rsv=3))
    c.send(frame(9))
    c.fails(1002)


failing(3, "3.4", 1002, [(frame(1, HELLO) + frame(1, HELLO, rsv=4) + frame(9), 1)], before=[("text", HELLO)])
failing(3, "3.5", 1002, [frame(2, bytes(range(8)), rsv=5)])
failing(3, "3.6", 1002, [frame(9, HELLO, rsv=6)])
failing(3, "3.7", 1002, [frame(8, struct.pack(">H", 1000), rsv=7)])

# ---- 4 opcodes ----
for group, codes in ((1, (3, 4, 5, 6, 7)), (2, (11, 12, 13, 14, 15))):
    for i, op in enumerate(codes):
        cid = "4.%d.%d" % (group, i + 1)
        if i < 2:
            failing(4, cid, 1002, [frame(op, b"reserved opcode payload" if i == 1 else b"")])
        else:
            failing(4, cid, 1002, [frame(1, HELLO) + frame(op, b"reserved" if i > 2 else b"") + frame(9)],
                    before=[("text", HELLO)])

# ---- 5 fragmentation ----
failing(5, "5.1", 1002, [frame(9, b"fragment1", fin=False) + frame(0, b"fragment2")])
failing(5, "5.2", 1002, [frame(10, b"fragment1", fin=False) + frame(0, b"fragment2")])


def joined(cid, chop=None, pause=0.0, ping=False):
    def run(c):
        parts = [frame(1, b"fragment1", fin=False)]
        if ping:
            parts.append(frame(9, b"pongme 2!"))
        parts.append(frame(0, b"fragment2"))
        if pause:
            for p in parts:
                c.send(p, chop)
                time.sleep(pause)
        else:
            c.send(b"".join(parts), chop)
        if ping:
            c.expect(("pong", b"pongme 2!"))
        c.expect(("text", b"fragment1fragment2"))
        c.end_normally()
    CASES.append((5, cid, run))


joined("5.3")
joined("5.4", pause=0.05)
joined("5.5", chop=1)
joined("5.6", ping=True)
joined("5.7", ping=True, pause=0.05)
joined("5.8", ping=True, chop=1)
stray_final = frame(0, b"fragment1") + frame(1, b"fragment2")
stray_open = frame(0, b"fragment1", fin=False) + frame(1, b"fragment2")
failing(5, "5.9", 1002, [stray_final])
failing(5, "5.10", 1002, [frame(0, b"fragment1"), frame(1, b"fragment2")], pause=0.05)
failing(5, "5.11", 1002, [(stray_final, 1)])
failing(5, "5.12", 1002, [stray_open])
failing(5, "5.13", 1002, [frame(0, b"fragment1", fin=False), frame(1, b"fragment2")], pause=0.05)
failing(5, "5.14", 1002, [(stray_open, 1)])
failing(5, "5.15", 1002,
        [frame(1, b"fragment1", fin=False) + frame(0, b"fragment2") + frame(0, b"fragment3", fin=False) +
         frame(1, b"fragment4")],
        before=[("text", b"fragment1fragment2")])
failing(5, "5.16", 1002,
        [(frame(0, b"fragment1", fin=False) + frame(1, b"fragment2", fin=False) + frame(0, b"fragment3")) * 2])
failing(5, "5.17", 1002,
        [(frame(0, b"fragment1") + frame(1, b"fragment2", fin=False) + frame(0, b"fragment3")) * 2])
failing(5, "5.18", 1002, [frame(1, b"fragment1", fin=False) + frame(1, b"fragment2")])


def five_fragments(cid, chop):
    def run(c):
        parts = [frame(1, b"fragment1", fin=False), frame(0, b"fragment2", fin=False), frame(9, b"pongme 1!"),
                 frame(0, b"fragment3", fin=False), frame(0, b"fragment4", fin=False), frame(9, b"pongme 2!"),
                 frame(0, b"fragment5")]
        for p in parts:
            c.send(p, chop)
            time.sleep(0.02)
        c.expect(("pong", b"pongme 1!"))
        c.expect(("pong", b"pongme 2!"))
        c.expect(("text", b"fragment1fragment2fragment3fragment4fragment5"))
        c.end_normally()
    CASES.append((5, cid, run))


five_fragments("5.19", None)
five_fragments("5.20", 1)

# ---- 6 UTF-8 ----
# "kosme" with the omicron of U+1F79, as the stress tests write it: 11 bytes.
KOSME = b"\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5"


@case(6, "6.1.1")
def empty_text(c):
    c.send(frame(1))
    c.expect(("text", b""))
    c.end_normally()


@case(6, "6.1.2")
def empty_fragments(c):
    c.send(frame(1, fin=False) + frame(0, fin=False) + frame(0))
    c.expect(("text", b""))
    c.end_normally()


@case(6, "6.1.3")
def empty_around(c):
    c.send(frame(1, fin=False) + frame(0, b"middle frame payload", fin=False) + frame(0))
    c.expect(("text", b"middle frame payload"))
    c.end_normally()


def text_in_pieces(section, cid, payload, pieces, valid):
    """The text as one message cut into `pieces` fragments of the given byte
    sizes (None: one frame)."""
    def run(c):
        if pieces is None:
            c.send(frame(1, payload))
        else:
            frames, at = [], 0
            for i, n in enumerate(pieces):
                frames.append(frame(1 if i == 0 else 0, payload[at:at + n], fin=i == len(pieces) - 1))
                at += n
            c.send(b"".join(frames))
        if valid:
            c.expect(("text", payload))
            c.end_normally()
        else:
            c.fails(1007)
    CASES.append((section, cid, run))


HELLO_UTF8 = "Hello-µ@ßöäüàá-UTF-8!!".encode()
text_in_pieces(6, "6.2.1", HELLO_UTF8, None, True)
text_in_pieces(6, "6.2.2", HELLO_UTF8, [7, len(HELLO_UTF8) - 7], True)
text_in_pieces(6, "6.2.3", HELLO_UTF8, [1] * len(HELLO_UTF8), True)
text_in_pieces(6, "6.2.4", KOSME, [1] * len(KOSME), True)
BAD = KOSME + b"\xed\xa0\x80" + b"edited"
text_in_pieces(6, "6.3.1", BAD, None, False)
text_in_pieces(6, "6.3.2", BAD, [1] * len(BAD), False)


def fail_fast(cid, parts, one_frame):
    """The invalid bytes come in the second of three sends, a while before the
    third: the client must fail before the third is sent."""
    def run(c):
        total = sum(len(p) for p in parts)
        if one_frame:
            # One frame, its payload in three writes: the header announces it all.
            sends = [frame(1, b"", length=total) + parts[0], parts[1], parts[2]]
        else:
            sends = [frame(1, parts[0], fin=False), frame(0, parts[1], fin=False), frame(0, parts[2])]
        c.send(sends[0])
        time.sleep(0.05)
        c.send(sends[1])
        e = c.next(wait=5.0)
        if e[0] == "timeout":
            c.send(sends[2])
            raise Failed("no close before the rest of the message")
        if e[0] != "close" or e[1] != 1007:
            raise Failed("expected a close (1007), got %s" % show(e))
        c.closed_by_client = True
    CASES.append((6, cid, run))


fail_fast("6.4.1", [KOSME, b"\xf4\x90\x80\x80", b"edited"], False)
fail_fast("6.4.2", [KOSME + b"\xf4", b"\x90", b"\x80\x80edited"], False)
fail_fast("6.4.3", [KOSME, b"\xf4\x90\x80\x80", b"edited"], True)
fail_fast("6.4.4", [KOSME + b"\xf4", b"\x90", b"\x80\x80edited"], True)


def utf8_sequences():
    """(description, bytes, valid): the stress cases of RFC 3629's rules."""
    v = [("kosme", KOSME)]
    for cp in (0x0, 0x80, 0x800, 0x10000, 0x7F, 0x7FF, 0xFFFF, 0xD7FF, 0xE000, 0xFFFD, 0x10FFFF):
        v.append(("U+%04X" % cp, chr(cp).encode()))
    for plane in range(0x1, 0x11):
        for low in (0xFFFE, 0xFFFF):
            v.append(("noncharacter U+%X" % (plane << 16 | low), chr(plane << 16 | low).encode()))
    v += [("noncharacter U+FFFE", b"\xef\xbf\xbe"), ("noncharacter U+FFFF", b"\xef\xbf\xbf")]

    bad = [("5-byte first", b"\xf8\x88\x80\x80\x80"), ("6-byte first", b"\xfc\x84\x80\x80\x80\x80"),
           ("4-byte last", b"\xf7\xbf\xbf\xbf"), ("5-byte last", b"\xfb\xbf\xbf\xbf\xbf"),
           ("6-byte last", b"\xfd\xbf\xbf\xbf\xbf\xbf"), ("U+110000", b"\xf4\x90\x80\x80")]
    for seq in (b"\x80", b"\xbf", b"\x80\xbf", b"\x80\xbf\x80", b"\x80\xbf\x80\xbf", b"\x80\xbf\x80\xbf\x80",
                b"\x80\xbf\x80\xbf\x80\xbf", bytes(range(0x80, 0xc0))):
        bad.append(("continuation %s" % seq[:4].hex(), seq))
    for lo, hi in ((0xc0, 0xdf), (0xe0, 0xef), (0xf0, 0xf7), (0xf8, 0xfb), (0xfc, 0xfd)):
        bad.append(("lonely starts %02x-%02x" % (lo, hi), b"".join(bytes([b, 0x20]) for b in range(lo, hi + 1))))
    missing = [b"\xc0", b"\xe0\x80", b"\xf0\x80\x80", b"\xf8\x80\x80\x80", b"\xfc\x80\x80\x80\x80", b"\xdf",
               b"\xef\xbf", b"\xf7\xbf\xbf", b"\xfb\xbf\xbf\xbf", b"\xfd\xbf\xbf\xbf\xbf"]
    for seq in missing:
        bad.append(("last byte missing %s" % seq.hex(), seq))
    bad.append(("missing ones together", b"".join(missing)))
    for seq in (b"\xfe", b"\xff", b"\xfe\xfe\xff\xff"):
        bad.append(("impossible %s" % seq.hex(), seq))
    for seq in (b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf0\x80\x80\xaf", b"\xf8\x80\x80\x80\xaf", b"\xfc\x80\x80\x80\x80\xaf",
                b"\xc1\xbf", b"\xe0\x9f\xbf", b"\xf0\x8f\xbf\xbf", b"\xf8\x87\xbf\xbf\xbf", b"\xfc\x83\xbf\xbf\xbf\xbf",
                b"\xc0\x80", b"\xe0\x80\x80", b"\xf0\x80\x80\x80", b"\xf8\x80\x80\x80\x80",
                b"\xfc\x80\x80\x80\x80\x80"):
        bad.append(("overlong %s" % seq.hex(), seq))
    singles = [b"\xed\xa0\x80", b"\xed\xad\xbf", b"\xed\xae\x80", b"\xed\xaf\xbf", b"\xed\xb0\x80", b"\xed\xbe\x80",
               b"\xed\xbf\xbf"]
    for seq in singles:
        bad.append(("surrogate %s" % seq.hex(), seq))
    for high in singles[:4]:
        for low in (singles[4], singles[6]):
            bad.append(("surrogate pair %s%s" % (high.hex(), low.hex()), high + low))
    prefixes = []
    for n in range(1, len(KOSME)):
        try:
            KOSME[:n].decode("utf-8")
            prefixes.append(("kosme prefix %d" % n, KOSME[:n], True))
        except UnicodeDecodeError:
            prefixes.append(("kosme prefix %d" % n, KOSME[:n], False))
    return [(d, s, True) for d, s in v] + [(d, s, False) for d, s in bad] + prefixes


for i, (desc, seq, valid) in enumerate(utf8_sequences()):
    text_in_pieces(6, "6.%d.%d" % (5 + i // 16, i % 16 + 1), seq, None, valid)


# ---- 7 closing ----
@case(7, "7.1.1")
def close_after_echo(c):
    c.send(frame(1, b"Hello World"))
    c.expect(("text", b"Hello World"))
    c.end_normally()


@case(7, "7.1.2")
def close_twice(c):
    c.send(close_frame(1000) + close_frame(1000))
    c.expect_close((1000,))


@case(7, "7.1.3")
def ping_after_close(c):
    c.send(close_frame(1000) + frame(9, b"Hello World!"))
    c.expect_close((1000,))


@case(7, "7.1.4")
def text_after_close(c):
    c.send(close_frame(1000) + frame(1, b"Hello World!"))
    c.expect_close((1000,))


@case(7, "7.1.5")
def fragment_around_close(c):
    c.send(frame(1, b"fragment1", fin=False) + close_frame(1000) + frame(0, b"fragment2"))
    c.expect_close((1000,))


@case(7, "7.1.6")
def large_then_close(c):
    c.send(frame(1, b"BAsd7&jh23" * 26214) + frame(1, b"Hello World!") + close_frame(1000))
    # Echoes may come first: what counts is the clean close.
    for _ in range(3):
        e = c.next()
        if e[0] == "close":
            if e[1] != 1000:
                raise Failed("close code %s" % e[1])
            c.closed_by_client = True
            return
        if e[0] not in ("text",):
            raise Failed("expected echoes and a close, got %s" % show(e))
    raise Failed("no close")


@case(7, "7.3.1")
def close_empty(c):
    c.send(close_frame())
    c.expect_close((None, 1000))


failing(7, "7.3.2", 1002, [frame(8, b"a")])


@case(7, "7.3.3")
def close_code_only(c):
    c.end_normally()


@case(7, "7.3.4")
def close_with_reason(c):
    c.end_normally(reason=b"Hello World!")


@case(7, "7.3.5")
def close_longest_reason(c):
    c.end_normally(reason=b"*" * 123)


failing(7, "7.3.6", 1002, [close_frame(1000, b"*" * 124)])
failing(7, "7.5.1", 1007, [close_frame(1000, KOSME + b"\xed\xa0\x80" + b"edited")])
for i, code in enumerate((1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999, 4000,
                          4999)):
    def valid_code(c, code=code):
        c.end_normally(code=code, answers=(code,))
    CASES.append((7, "7.7.%d" % (i + 1), valid_code))
for i, code in enumerate((0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535)):
    failing(7, "7.9.%d" % (i + 1), 1002, [close_frame(code)])


# ---- 9 limits ----
def big(cid, opcode, size, fragment=None, chop=None):
    payload = (b"BAsd7&jh23" if opcode == 1 else b"\xfe\xed\xfa\xce") * (size // (10 if opcode == 1 else 4) + 1)
    payload = payload[:size]
    kind = "text" if opcode == 1 else "binary"

    def run(c):
        if fragment:
            frames = []
            for at in range(0, size, fragment):
                frames.append(frame(opcode if at == 0 else 0, payload[at:at + fragment], fin=at + fragment >= size))
            c.send(b"".join(frames))
        else:
            c.send(frame(opcode, payload), chop)
        c.expect((kind, payload))
        c.end_normally()
    CASES.append((9, cid, run))


SIZES = [65536, 262144, 1 << 20, 4 << 20, 8 << 20, 16 << 20]
for i, n in enumerate(SIZES):
    big("9.1.%d" % (i + 1), 1, n)
for i, n in enumerate(SIZES):
    big("9.2.%d" % (i + 1), 2, n)
for i, f in enumerate([64, 256, 1024, 4096, 16384, 65536, 262144, 1 << 20, 4 << 20]):
    big("9.3.%d" % (i + 1), 1, 4 << 20, fragment=f)
for i, f in enumerate([64, 256, 1024, 4096, 16384, 65536, 262144, 1 << 20, 4 << 20]):
    big("9.4.%d" % (i + 1), 2, 4 << 20, fragment=f)
for i, chop in enumerate([64, 128, 256, 512, 1024, 2048]):
    big("9.5.%d" % (i + 1), 1, 1 << 20, chop=chop)
for i, chop in enumerate([64, 128, 256, 512, 1024, 2048]):
    big("9.6.%d" % (i + 1), 2, 1 << 20, chop=chop)


# Each round trip takes the game a frame or two: 250 of them (not the thousand
# of the suite these cases follow) keep the test short and still show that
# every message of a long exchange comes back, in order.
ROUND_TRIPS = 250


def round_trips(cid, opcode, size):
    kind = "text" if opcode == 1 else "binary"
    payload = (b"*" if opcode == 1 else b"\xfe") * size

    def run(c):
        for _ in range(ROUND_TRIPS):
            c.send(frame(opcode, payload))
            c.expect((kind, payload))
        c.end_normally()
    CASES.append((9, cid, run))


for i, n in enumerate([0, 16, 64, 256, 1024, 4096]):
    round_trips("9.7.%d" % (i + 1), 1, n)
for i, n in enumerate([0, 16, 64, 256, 1024, 4096]):
    round_trips("9.8.%d" % (i + 1), 2, n)


# The parts a test runs in one game (each a run of consecutive cases).
PARTS = [("framing", lambda s, c: s <= 5), ("utf8", lambda s, c: s == 6), ("closing", lambda s, c: s == 7),
         ("sizes", lambda s, c: c.split(".")[:2] in (["9", "1"], ["9", "2"])),
         ("fragments", lambda s, c: c.split(".")[:2] in (["9", "3"], ["9", "4"])),
         ("chops", lambda s, c: c.split(".")[:2] in (["9", "5"], ["9", "6"])),
         ("roundtrips", lambda s, c: c.split(".")[:2] in (["9", "7"], ["9", "8"]))]

# =============================================================================
# the server
# =============================================================================

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            first, headers = read_request(sock)
        except (EOFError, OSError, UnicodeDecodeError):
            return
        path = first.split(" ")[1] if " " in first else ""
        number = int(path.split("case=")[1]) if "case=" in path else 0
        accept = base64.b64encode(hashlib.sha1(headers.get("sec-websocket-key", "").encode() + GUID).digest())
        sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if not 1 <= number <= len(CASES):
            return
        _, cid, run = CASES[number - 1]
        c = Conn(sock)
        verdict = "PASS"
        try:
            run(c)
            # Nothing may follow the client's close, and the client must not
            # leave before it.
            if not c.closed_by_client:
                raise Failed("the case ended without the client's close")
        except Failed as e:
            verdict = "FAIL " + str(e)
        except Exception as e:  # a fault of the case itself
            verdict = "FAIL %s: %s" % (type(e).__name__, e)
        # The server ends the stream first (RFC 6455 7.1.1).
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        deadline = time.time() + 5
        while time.time() < deadline:
            e = c.next(wait=max(0.0, deadline - time.time()))
            if e[0] in ("eof", "timeout"):
                break
            if e[0] != "close" and verdict == "PASS":
                verdict = "FAIL %s after the close" % show(e)
        say("CASE", number, cid, verdict)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    ranges = []
    for name, test in PARTS:
        numbers = [n for n, (section, cid, _) in enumerate(CASES, 1) if test(section, cid)]
        ranges.append("%s=%d-%d" % (name, numbers[0], numbers[-1]))
    say("READY port=%d cases=%d %s" % (server.server_address[1], len(CASES), " ".join(ranges)))
    sys.stdin.read()


if __name__ == "__main__":
    main()
