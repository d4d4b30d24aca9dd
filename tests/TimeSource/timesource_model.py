#!/usr/bin/env python3
"""An independent model of the time-source rules, for the runner's tests.

Usage: timesource_model.py SEED CASES

Prints CASES random cases. Each case is a small tree of sources below the global
root (parent -1) and the game root (parent -2), or below an earlier source of the
case, created and started in frame 1 after the time-source pass; from frame 2 on
both roots receive STEP microseconds a frame. The model then runs FRAMES frames
and lists which source fires in which frame, in firing order:

    case STEP FRAMES
    src ID PARENT UNITS PERIOD REPS
    expect FRAME ID
    end

Time is kept in whole microseconds (and frames) as integers, so nothing drifts;
the one floating-point step is the runner's own conversion of a seconds period,
max(p, 1e-6) * 1e6 in double precision, truncated.
"""
import random
import sys
from fractions import Fraction


class Source:
    def __init__(self, ident, parent, units, period_text, reps):
        self.ident, self.parent, self.units, self.reps = ident, parent, units, reps
        p = float(period_text)
        self.period = int(max(p, 1.0)) if units == 1 else int(max(p, 1e-6) * 1000000.0)
        self.period_text = period_text
        self.remaining, self.completed, self.elapsed = reps, 0, 0
        self.state = 0
        self.children = []

    def add_time(self, amount):
        if self.state == 1:
            self.elapsed += 1 if self.units == 1 else amount
        for c in self.children:
            c.add_time(amount)

    def start(self):
        if self.remaining == 0:
            self.state, self.elapsed, self.remaining = 0, 0, self.reps
        self.set_tree(1)

    def set_tree(self, state):
        self.state = state
        for c in self.children:
            c.set_tree(state)

    def fire(self, frame, log):
        self.completed += 1
        if self.remaining >= 1:
            self.remaining -= 1
        if self.remaining != 0:
            self.elapsed = self.elapsed % self.period if self.elapsed >= self.period else self.elapsed - self.period
        else:
            self.elapsed, self.state = self.period, 3
        log.append((frame, self.ident))


def process(children, frame, log):
    for c in list(children):
        if c.state == 1 and c.elapsed >= c.period:
            c.fire(frame, log)
        process(c.children, frame, log)


def make_case(rng):
    step = rng.randrange(4000, 40001)
    frames = 30
    roots = {-1: [], -2: []}
    sources = []
    for ident in range(rng.randrange(1, 5)):
        parent = rng.choice([-1, -2] + [s.ident for s in sources])
        units = rng.randrange(2)
        if units == 1:
            period_text = rng.choice(["1", "2", "3", "2.5", "4.75", "0.5"])
        else:
            # Seconds as a fraction of a whole millisecond count, written exactly.
            period_text = str(float(Fraction(rng.randrange(1, 250), 1000)))
        reps = rng.choice([1, 2, 3, 5, -1])
        s = Source(ident, parent, units, period_text, reps)
        (roots[parent] if parent < 0 else sources[parent].children).append(s)
        sources.append(s)
    for s in sources:
        s.start()
    log = []
    for frame in range(2, frames + 1):
        for root in (-1, -2):
            for c in roots[root]:
                c.add_time(step)
        process(roots[-1], frame, log)
        process(roots[-2], frame, log)
    return step, frames, sources, log


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        step, frames, sources, log = make_case(rng)
        print(f"case {step} {frames}")
        for s in sources:
            print(f"src {s.ident} {s.parent} {s.units} {s.period_text} {s.reps}")
        for frame, ident in log:
            print(f"expect {frame} {ident}")
        print("end")


if __name__ == "__main__":
    main()
