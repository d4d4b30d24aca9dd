#!/usr/bin/env python3
# Shortest cell paths on motion-planning grids by a plain breadth-first search
# (collections.deque), as the runner's grid search must find them: orthogonal
# steps, and with diagonals also diagonal steps whose two orthogonal cells beside
# them were free when the cell stepped from was taken from the queue (neither
# blocked nor reached before). Every step counts 1.
#
# Input file: one case per line: "H V DIAG SH SV GH GV" then H*V cell values in
# column-major order (cell (h, v) at h*V + v; -1 blocked, 0 free).
# Output: one line per case: the number of steps, or -1 when there is no route.
import collections
import sys


def solve(h_cells, v_cells, diag, start, goal, cells):
    def blocked(h, v):
        return not (0 <= h < h_cells and 0 <= v < v_cells) or cells[h * v_cells + v] == -1

    if blocked(*start) or blocked(*goal):
        return -1
    dist = {start: 0}
    queue = collections.deque([start])
    steps = [(-1, 0), (1, 0), (0, -1), (0, 1)]
    if diag:
        steps += [(-1, 1), (-1, -1), (1, 1), (1, -1)]
    while queue:
        h, v = queue.popleft()
        if (h, v) == goal:
            return dist[(h, v)]
        free = {(dh, dv): not blocked(h + dh, v + dv) and (h + dh, v + dv) not in dist for dh, dv in steps[:4]}
        for dh, dv in steps:
            nh, nv = h + dh, v + dv
            if blocked(nh, nv) or (nh, nv) in dist:
                continue
            if dh and dv and not (free[(dh, 0)] and free[(0, dv)]):
                continue
            dist[(nh, nv)] = dist[(h, v)] + 1
            queue.append((nh, nv))
    return -1


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            w = [int(x) for x in line.split()]
            if not w:
                continue
            h, v, diag, sh, sv, gh, gv = w[:7]
            print(solve(h, v, diag != 0, (sh, sv), (gh, gv), w[7:]))


main()
