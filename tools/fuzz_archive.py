#!/usr/bin/env python3
"""Mutation fuzzer for the runner's archive loader.

Takes valid archives, mutates them (bit flips, byte and 4-byte boundary
overwrites, truncation, chunk size changes, chunk duplication and removal,
offsets aimed outside the file), runs each one in a sanitizer build of the
runner and keeps every input that produced a sanitizer report, a signal, a
timeout or a runaway allocation, together with its log, for replay.

Usage:
  tools/fuzz_archive.py --build BUILD_DIR [--runs N] [--jobs 3] [--out DIR]
                        [--seed-archive FILE.ios ...] [--tests-dir tests]
                        [--max-seeds 12] [--timeout 20] [--mem-mb 2048] [--rng N] [--sweep]
  tools/fuzz_archive.py --build BUILD_DIR --replay FILE.ios [FILE.ios ...]

BUILD_DIR holds `runner` and `gameasm` (and demo/games/game.ios, the first
seed). More seeds are assembled from the raw gameasm sources embedded in the
C++ tests under --tests-dir (each literal that assembles on its own is a
candidate; the ones using the most distinct directives are kept).

Seeds assembled with debug information bring their companion game.vxdebug;
a quarter of their runs mutate that file instead of the archive.

Findings go to OUT/findings/<signature>/: the input (NNN.ios, with NNN.vxdebug
beside it when there is one; --replay picks it up) and the runner's output
(NNN.log); OUT/summary.txt counts them. A signature is the kind of
failure and the top frames of the project's code, so one site is listed once.

Memory: a sanitizer build reserves terabytes of shadow address space, so
`ulimit -v` would stop it before main; for such a build the limit is ASan's own
(max_allocation_size_mb, hard_rss_limit_mb), and only an unsanitized runner
is run under RLIMIT_AS (ulimit -v).
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

BOUNDARY_U32 = [0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFC, 0x10000000]

# Frames that say where a report happened but not in whose code.
NOISE_FRAME = re.compile(r"__asan|__ubsan|__sanitizer|__interceptor|libc\.so|libstdc\+\+|"
                         r"MemMgr_|MemoryManager|operator new|\bmalloc\b|\bcalloc\b|\brealloc\b")
# Interpreter frames: a crash under these is the bytecode's, not the loader's.
# What the runner prints when it turns an archive down.
REFUSED = re.compile(r"Malformed|Failed to load the game|unknown Chunk|Error attempting to load|Unable to find")
VM_FRAME = re.compile(r"VM_Exec|VM_Handlers|VM_Operators|VMBuffer|ExecuteIt|Handler_|DoConv")


# -----------------------------------------------------------------------------
# Archive structure
# -----------------------------------------------------------------------------

def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def put_u32(b, o, v):
    struct.pack_into("<I", b, o, v & 0xFFFFFFFF)


def chunks(data):
    """(tag, header offset, payload size) of each chunk that fits the file."""
    out = []
    o = 8
    while o + 8 <= len(data):
        size = u32(data, o + 4)
        if size > len(data) - o - 8:
            break
        out.append((bytes(data[o:o + 4]), o, size))
        o += 8 + size
    return out


def fix_form(data):
    if len(data) >= 8:
        put_u32(data, 4, len(data) - 8)


# -----------------------------------------------------------------------------
# Mutations (each edits a bytearray in place)
# -----------------------------------------------------------------------------

def aligned_word(rng, data, cs):
    """A 4-aligned word offset, inside a chunk's payload when there are chunks."""
    if cs and rng.random() < 0.9:
        _, at, size = rng.choice(cs)
        if size >= 4:
            return at + 8 + 4 * rng.randrange(size // 4)
    return 4 * rng.randrange(max(1, len(data) // 4 - 1))


def m_bitflip(rng, data, cs):
    for _ in range(rng.randint(1, 8)):
        i = rng.randrange(len(data))
        data[i] ^= 1 << rng.randrange(8)


def m_byte(rng, data, cs):
    for _ in range(rng.randint(1, 4)):
        data[rng.randrange(len(data))] = rng.choice([0, 0xFF, 0x7F, 0x80, rng.randrange(256)])


def m_word(rng, data, cs):
    for _ in range(rng.randint(1, 3)):
        o = aligned_word(rng, data, cs)
        if o + 4 <= len(data):
            put_u32(data, o, rng.choice(BOUNDARY_U32 + [len(data), len(data) - 4, u32(data, o) + rng.randint(-64, 64)]))


def m_offset(rng, data, cs):
    """An offset-looking word (inside the file) pointed past the end or elsewhere."""
    cands = [o for o in range(8, len(data) - 3, 4) if 8 <= u32(data, o) < len(data)]
    if not cands:
        return m_word(rng, data, cs)
    for _ in range(rng.randint(1, 2)):
        o = rng.choice(cands)
        v = u32(data, o)
        put_u32(data, o, rng.choice([len(data), len(data) - 1, len(data) - 2, len(data) + 4, 0xFFFFFFF0,
                                     v + rng.choice([-8, -4, -1, 1, 2, 4, 8]), rng.randrange(len(data))]))


def m_truncate(rng, data, cs):
    del data[rng.randrange(8, len(data)):]
    if rng.random() < 0.7:
        fix_form(data)


def m_chunk_size(rng, data, cs):
    if not cs:
        return m_word(rng, data, cs)
    _, at, size = rng.choice(cs)
    put_u32(data, at + 4, rng.choice(BOUNDARY_U32 + [size + rng.choice([-8, -4, -1, 1, 4, 8]), 0, size // 2]))


def m_chunk_dup(rng, data, cs):
    if not cs:
        return
    _, at, size = rng.choice(cs)
    piece = data[at:at + 8 + size]
    where = rng.choice([c[1] for c in cs] + [len(data)])
    data[where:where] = piece
    fix_form(data)


def m_chunk_remove(rng, data, cs):
    if len(cs) < 2:
        return
    _, at, size = rng.choice(cs)
    del data[at:at + 8 + size]
    fix_form(data)


def m_chunk_shrink(rng, data, cs):
    """Cuts a chunk's payload short and keeps the container consistent."""
    if not cs:
        return
    _, at, size = rng.choice(cs)
    if size < 4:
        return
    keep = rng.randrange(size)
    del data[at + 8 + keep:at + 8 + size]
    put_u32(data, at + 4, keep)
    fix_form(data)


def m_version(rng, data, cs):
    """Another header version: the readers then take the other record layouts."""
    gen = [c for c in cs if c[0] in (b"GEN8", b"GEN7", b"GENL") and c[2] >= 2]
    if gen:
        data[gen[0][1] + 9] = rng.choice([0, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x7F, 0xFF])


MUTATIONS = [(m_bitflip, 3), (m_byte, 2), (m_word, 5), (m_offset, 5), (m_truncate, 1), (m_chunk_size, 2),
             (m_chunk_dup, 1), (m_chunk_remove, 1), (m_chunk_shrink, 2), (m_version, 1)]


def sweep_inputs(seed, values, skip=(b"CODE", b"STRG")):
    """Deterministic inputs: each aligned payload word of every chunk but the
    bytecode and the strings, set to each value in turn."""
    data = bytes(seed)
    for tag, at, size in chunks(data):
        if tag in skip:
            continue
        for o in range(at + 8, at + 8 + size - 3, 4):
            for v in values:
                if u32(data, o) != v:
                    out = bytearray(data)
                    put_u32(out, o, v)
                    yield bytes(out), f"sweep {tag.decode('latin-1')}+{o - at - 8}={v:#x}"


def mutate(rng, seed):
    data = bytearray(seed)
    names = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        fn = rng.choices([m for m, _ in MUTATIONS], [w for _, w in MUTATIONS])[0]
        fn(rng, data, chunks(data))
        names.append(fn.__name__[2:])
        if len(data) < 9:
            break
    return bytes(data), "+".join(names)


# -----------------------------------------------------------------------------
# Seeds
# -----------------------------------------------------------------------------

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
DIRECTIVE = re.compile(r"^\s*(\.[a-z]+)", re.M)


def read_seed(path):
    """(archive bytes, debug companion bytes or None) of games/game.ios."""
    dbg = os.path.splitext(path)[0] + ".vxdebug"
    return open(path, "rb").read(), (open(dbg, "rb").read() if os.path.exists(dbg) else None)


def assemble(gameasm, work, name, src):
    d = os.path.join(work, name)
    os.makedirs(os.path.join(d, "games"), exist_ok=True)
    asm = os.path.join(d, "seed.asm")
    open(asm, "w").write(src)
    out = os.path.join(d, "games", "game.ios")
    r = subprocess.run([gameasm, asm, "-o", out], capture_output=True, text=True)
    return read_seed(out) if r.returncode == 0 and os.path.exists(out) else None


def test_seeds(gameasm, tests_dir, work, limit):
    """Assembles the gameasm literals of the tests; the most varied ones are kept:
    each pick adds the most directives not yet covered, then the richest rest.
    Every third one is also assembled in the old layout (version 14) when it can be."""
    found = []
    for root, _, files in os.walk(tests_dir):
        for f in sorted(files):
            if not f.endswith((".cpp", ".h")):
                continue
            text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
            for n, m in enumerate(RAW.finditer(text)):
                src = m.group(2)
                kinds = set(DIRECTIVE.findall(src))
                if ".code" in kinds or ".room" in kinds or ".object" in kinds or ".chunk" in kinds:
                    found.append((kinds, f"{f[:-4]}_{n}", src))
    seeds = []
    covered = set()
    while found and len(seeds) < limit:
        best = max(found, key=lambda t: (len(t[0] - covered), len(t[0])))
        found.remove(best)
        kinds, name, src = best
        made = assemble(gameasm, work, name, src)
        if made:
            seeds.append((name, *made))
            covered |= kinds
            if len(seeds) % 3 == 0 and ".version" not in kinds:
                old = assemble(gameasm, work, name + "_v14", ".version 14\n" + src)
                if old:
                    seeds.append((name + "_v14", *old))
    return seeds


# -----------------------------------------------------------------------------
# Running
# -----------------------------------------------------------------------------

def is_sanitized(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


class Runner:
    def __init__(self, binary, timeout, mem_mb, frames):
        self.binary = os.path.abspath(binary)
        self.timeout = timeout
        self.mem_mb = mem_mb
        self.frames = frames
        self.sanitized = is_sanitized(binary)
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        asan = "detect_leaks=0:abort_on_error=0:allocator_may_return_null=0"
        if self.sanitized and mem_mb:
            asan += f":max_allocation_size_mb={mem_mb // 2}:hard_rss_limit_mb={mem_mb}"
        self.env["ASAN_OPTIONS"] = asan
        self.env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"

    def _limit(self):
        if not self.sanitized and self.mem_mb:
            n = self.mem_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (n, n))

    def run(self, data, debug=None):
        """(verdict, log). verdict is None for a run that ended on its own."""
        with tempfile.TemporaryDirectory(prefix="fuzzarc-") as d:
            os.makedirs(os.path.join(d, "games"))
            os.makedirs(os.path.join(d, "save"))
            game = os.path.join(d, "games", "game.ios")
            open(game, "wb").write(data)
            if debug is not None:
                open(os.path.join(d, "games", "game.vxdebug"), "wb").write(debug)
            cmd = [self.binary, "--offscreen", "--clock", "fake:16666", "--save-dir", os.path.join(d, "save"),
                   "--frames", str(self.frames), "-game", game]
            try:
                p = subprocess.run(cmd, cwd=d, env=self.env, capture_output=True, timeout=self.timeout,
                                   preexec_fn=self._limit)
            except subprocess.TimeoutExpired as e:
                return "timeout", ((e.stdout or b"")[-4000:] + b"\n--- stderr\n" + (e.stderr or b"")[-8000:]).decode(
                    "utf-8", "replace")
            log = (p.stdout[-4000:] + b"\n--- stderr\n" + p.stderr[-20000:]).decode("utf-8", "replace")
            return classify(p.returncode, log), log


def classify(rc, log):
    m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", log)
    if m:
        return "asan-" + m.group(1)
    if "runtime error:" in log:
        return "ubsan"
    if "ERROR: LeakSanitizer" in log:
        return None  # leaks are noted by replay, not by the fuzz loop
    if re.search(r"out of memory|std::bad_alloc|allocation-size-too-big|rss limit", log, re.I):
        return "memory"
    if rc < 0:
        return f"signal-{-rc}"
    return None


def signature(verdict, log):
    frames = []
    for m in re.finditer(r"#\d+ 0x[0-9a-f]+ in (\S+) (\S+)", log):
        fn, where = m.group(1), m.group(2)
        if NOISE_FRAME.search(fn) or NOISE_FRAME.search(where):
            continue
        frames.append(fn + "@" + os.path.basename(where).split(":")[0])
        if len(frames) == 3:
            break
    if verdict == "ubsan":
        m = re.search(r"(\S+?):(\d+):\d+: runtime error: (\S+ \S+)", log)
        if m:
            frames.insert(0, os.path.basename(m.group(1)) + ":" + m.group(2))
    vm = any(VM_FRAME.search(f) for f in frames)
    text = verdict + ("/bytecode" if vm else "") + " " + " < ".join(frames)
    return text, hashlib.sha1(text.encode()).hexdigest()[:10]


# -----------------------------------------------------------------------------
# Main
# -----------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="build directory with runner and gameasm")
    ap.add_argument("--runner", help="runner binary (default BUILD/runner)")
    ap.add_argument("--out", default="fuzz-out", help="findings directory")
    ap.add_argument("--runs", type=int, default=500)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--mem-mb", type=int, default=2048, help="memory limit of one run (0: none)")
    ap.add_argument("--frames", type=int, default=3)
    ap.add_argument("--rng", type=int, default=None, help="random seed (default: from the clock)")
    ap.add_argument("--seed-archive", action="append", default=[], help="extra seed archive")
    ap.add_argument("--tests-dir", default=os.path.join(os.path.dirname(__file__), "..", "tests"))
    ap.add_argument("--max-seeds", type=int, default=12, help="seeds taken from the tests")
    ap.add_argument("--keep", type=int, default=3, help="inputs kept per signature")
    ap.add_argument("--replay", nargs="+", help="run these inputs once and print the verdicts")
    ap.add_argument("--sweep", action="store_true",
                    help="instead of random mutations, set every payload word outside CODE and STRG of "
                         "each seed to 0xFFFFFFFF, 0x7FFFFFFF and 0x80000000 in turn (--runs is ignored)")
    args = ap.parse_args()

    runner = Runner(args.runner or os.path.join(args.build, "runner"), args.timeout, args.mem_mb, args.frames)

    if args.replay:
        bad = 0
        for f in args.replay:
            data, debug = read_seed(f)
            verdict, log = runner.run(data, debug)
            print(f"{f}: {verdict or 'ok'}" + (f"  [{signature(verdict, log)[0]}]" if verdict else ""))
            bad += verdict is not None
        return 1 if bad else 0

    os.makedirs(args.out, exist_ok=True)
    # A private copy: a rebuild during a long campaign must not swap the binary
    # under a run (or leave it half written).
    private = os.path.join(args.out, "runner")
    shutil.copy2(runner.binary, private)
    runner.binary = os.path.abspath(private)
    seeds = []
    demo = os.path.join(args.build, "demo", "games", "game.ios")
    for f in ([demo] if os.path.exists(demo) else []) + args.seed_archive:
        seeds.append((os.path.basename(os.path.dirname(os.path.dirname(f))) or f, *read_seed(f)))
    seeds += test_seeds(os.path.join(args.build, "gameasm"), args.tests_dir, os.path.join(args.out, "seeds"),
                        args.max_seeds)
    if not seeds:
        sys.exit("no seed archives")
    print(f"{len(seeds)} seeds: " + ", ".join(n + ("+debug" if g else "") for n, _, g in seeds), flush=True)
    for name, data, debug in seeds:
        verdict, log = runner.run(data, debug)
        if verdict:
            print(f"  seed {name} fails unmutated: {signature(verdict, log)[0]}", flush=True)

    rng_seed = args.rng if args.rng is not None else random.randrange(1 << 30)
    print(f"rng {rng_seed}", flush=True)
    lock = threading.Lock()
    found = {}  # hash -> [signature text, count, example mutation]
    done = [0]
    outcomes = {"refused": 0, "ran": 0}

    planned = []
    if args.sweep:
        for name, data, debug in seeds:
            planned += [(name, d, debug, how) for d, how in sweep_inputs(data, [0xFFFFFFFF, 0x7FFFFFFF, 0x80000000])]
        args.runs = len(planned)
        print(f"sweep: {args.runs} inputs", flush=True)

    def one(i):
        if planned:
            name, data, debug, how = planned[i]
        else:
            rng = random.Random(rng_seed * 1000003 + i)
            name, data, debug = seeds[i % len(seeds)]
            if debug is not None and rng.random() < 0.25:
                debug, how = mutate(rng, debug)
                how = "debug file " + how
            else:
                data, how = mutate(rng, data)
        verdict, log = runner.run(data, debug)
        with lock:
            done[0] += 1
            outcomes["refused" if REFUSED.search(log) else "ran"] += 1
            if verdict:
                text, h = signature(verdict, log)
                entry = found.setdefault(h, [text, 0, f"{name} {how}"])
                entry[1] += 1
                if entry[1] <= args.keep:
                    d = os.path.join(args.out, "findings", h)
                    os.makedirs(d, exist_ok=True)
                    stem = os.path.join(d, f"{i:06d}")
                    open(stem + ".ios", "wb").write(data)
                    if debug is not None:
                        open(stem + ".vxdebug", "wb").write(debug)
                    open(stem + ".log", "w").write(f"seed {name}, mutation {how}\n{text}\n\n{log}")
                if entry[1] == 1:
                    print(f"[{done[0]}] NEW {h}: {text} ({name} {how})", flush=True)
            if done[0] % 100 == 0:
                print(f"[{done[0]}/{args.runs}] {len(found)} signatures", flush=True)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(one, range(args.runs)))

    lines = [f"runs {args.runs}, rng {rng_seed}, seeds {len(seeds)}, signatures {len(found)}; "
             f"{outcomes['refused']} inputs refused with a message, {outcomes['ran']} loaded"]
    for h, (text, count, example) in sorted(found.items(), key=lambda kv: -kv[1][1]):
        lines.append(f"{h} x{count}: {text}  (e.g. {example})")
    open(os.path.join(args.out, "summary.txt"), "w").write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
