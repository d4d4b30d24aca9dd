#!/usr/bin/env python3
"""Random-bytecode fuzzer for the interpreter and its bytecode verifier.

Writes random instruction words (every opcode, random type codes and immediates,
branch offsets near the instruction, operands that are often function ids or
variable references) into the code entry `main` of a small game, assembles it with
gameasm, runs it in a sanitizer build of the runner for two frames and counts the
runs that end in an AddressSanitizer or UndefinedBehaviorSanitizer report or a
signal. Refused code is expected to end in the runner's "Invalid bytecode" error:
such runs count as refused, not as failures.

Usage:
  tools/fuzz_bytecode.py --build BUILD_DIR [--seed N] [--count N] [--jobs N]
                         [--out DIR] [--timeout SECONDS]

BUILD_DIR holds `runner` and `gameasm` (e.g. build/asan-verify, configured with
RUNNER_SANITIZE=ON). A seed gives the same programs on every run. Each failing
program is kept as OUT/bad_<index>.asm (default OUT: a fresh temporary folder);
the summary counts the failures by their first report line.
"""
import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile

# Opcodes 1-31, branches and the with instructions more often (0x16-0x18 get a
# branch offset instead of types and an immediate).
OPCODES = list(range(1, 32)) + [0x16, 0x17, 0x18, 0x19, 0x1C, 0x1D]
BRANCHES = (0x16, 0x17, 0x18)
OPERANDS = (0, 1, 2, 100000, 100001)  # builtin ids, the two scripts, small numbers


def program(rng):
    """The gameasm source of one random program."""
    words = []
    for _ in range(rng.randint(1, 40)):
        op = rng.choice(OPCODES) & 0x1F
        t1 = rng.randint(0, 15)
        t2 = rng.randint(0, 15)
        if op in BRANCHES:
            words.append((op << 24) | (rng.randint(-6, 8) & 0x7FFFFF))
            continue
        has_operand = rng.random() < 0.4
        imm = rng.choice([0, 1, 2, 0xFFFF, 0xFFF9, rng.randint(0, 0xFFFF)])
        words.append((op << 24) | (t2 << 20) | (t1 << 16) | imm | (0x40000000 if has_operand else 0))
        if has_operand:
            for _ in range(rng.choice([1, 2])):
                words.append(rng.choice(list(OPERANDS) + [0xA0000000 | rng.randint(0, 5), rng.randint(0, 2**32 - 1)]))
    return (".verify off\n.code main args=1\n    .word " + " ".join("0x%08x" % w for w in words) + "\n.end\n"
            ".code helper args=1\n    push.v argbuiltin.argument0\n    ret.v\n.end\n.glob main\n")


def run_one(build, work, index, source, timeout):
    """(index, verdict, first report line): verdict is ok, refused, skipped or bad."""
    folder = os.path.join(work, "run%d" % index)
    os.makedirs(os.path.join(folder, "games"), exist_ok=True)
    asm = os.path.join(folder, "main.asm")
    archive = os.path.join(folder, "games", "game.ios")
    with open(asm, "w") as f:
        f.write(source)
    if subprocess.run([os.path.join(build, "gameasm"), asm, "-o", archive], capture_output=True).returncode != 0:
        return index, "skipped", ""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    try:
        p = subprocess.run([os.path.join(build, "runner"), "--frames", "2", "-game", archive],
                           capture_output=True, text=True, errors="replace", timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return index, "ok", ""  # a loop that does not end is not a memory fault
    out = p.stdout + p.stderr
    if "AddressSanitizer" in out or "runtime error" in out or p.returncode < 0:
        lines = [l for l in out.splitlines() if "ERROR: AddressSanitizer" in l or "runtime error" in l]
        return index, "bad", lines[0] if lines else "signal %d" % -p.returncode
    return index, "refused" if "Invalid bytecode in " in out else "ok", ""


def signature(line):
    """A report line without addresses and process ids."""
    return re.sub(r"0x[0-9a-f]+|==\d+==", "#", line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="folder with runner and gameasm")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--out", help="where failing programs are kept (default: a temporary folder)")
    ap.add_argument("--timeout", type=float, default=5)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    sources = [program(rng) for _ in range(args.count)]
    out = args.out or tempfile.mkdtemp(prefix="fuzz_bytecode_")
    os.makedirs(out, exist_ok=True)
    counts = {"ok": 0, "refused": 0, "skipped": 0, "bad": 0}
    reports = {}
    with tempfile.TemporaryDirectory(prefix="fuzz_bytecode_work_") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = [pool.submit(run_one, args.build, work, i, s, args.timeout) for i, s in enumerate(sources)]
            for future in concurrent.futures.as_completed(futures):
                index, verdict, line = future.result()
                counts[verdict] += 1
                if verdict == "bad":
                    with open(os.path.join(out, "bad_%d.asm" % index), "w") as f:
                        f.write(sources[index])
                    reports.setdefault(signature(line), []).append(index)
                    print("bad %d: %s" % (index, line), flush=True)
    ran = args.count - counts["skipped"]
    print("seed %d: %d programs, %d ran, %d refused, %d bad" % (args.seed, args.count, ran, counts["refused"],
                                                                 counts["bad"]))
    for line, indices in sorted(reports.items(), key=lambda kv: -len(kv[1])):
        print("%5d  %s" % (len(indices), line))
    if counts["bad"]:
        print("failing programs: %s" % out)
    return 1 if counts["bad"] else 0


if __name__ == "__main__":
    sys.exit(main())
