#!/usr/bin/python3
"""Solves regions of neighbouring groups of a minloss result exactly, to tell how
far the region pass (src/minloss/minloss.cpp: regionPass) stays above the optimum
of the regions it regroups (alpha = 1).

The groups are read back from the tool's --output (rows in the order of the
input, one group per distinct generalised quasi-identifier tuple); their loss,
recomputed from the lowest common ancestors, must add up to the distortion the
tool printed. Regions are made as the pass makes them, but disjoint: every group
in turn that no region holds yet, with the size - 1 free groups it joins at the
least extra loss (ties by group). Each region is solved as a mixed integer
program in box form: every distinct tuple (point) of the region goes to one box,
a cell of some level vector that covers it, at the box's cost per record; every
box used holds >= k of the region's records:

    min sum c_b w_p x_pb   s.t.  sum_b x_pb = 1,  x_pb <= y_b,  sum_p w_p x_pb >= k y_b

The candidate boxes are the cells of all level vectors holding >= k of the
region's records, deduplicated by point set keeping the cheapest. Every grouping
of the region is a solution (each group lies in the box of its own cells, at its
own cost), and every solution is a grouping of no higher loss, so the optimum is
the region's least loss. HiGHS through scipy.optimize.milp, with a time limit
per region; a region stopped there reports its best grouping and its bound.

  bench/regionExact.py --run DIR --k K [--sizes 2 3 5 8 12] [--most 60]
                       [--seconds 60] [--jobs 4] [--out FILE]

DIR is a directory where the tool ran with --output anonymised.csv (as
/work/notes/adultTable.sh leaves it) and printed its distortion to stdout.txt.
Needs Debian's python3-numpy and python3-scipy; imports bench/lowerBound.py.
"""
import argparse
import json
import multiprocessing
import os
import sys
import time

import numpy as np
from scipy.optimize import LinearConstraint, milp
from scipy.sparse import coo_matrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lowerBound import ADULT_QI, Table, readTable  # noqa: E402


class Grouping:
    """The tool's groups as sets of points, with their cells and losses."""

    def __init__(self, table, rows, ancestors, runDir, qi):
        index = {t: i for i, t in enumerate(sorted({r for r in rows}))}
        self.pointOf = [index[r] for r in rows]
        with open(f"{runDir}/anonymised.csv") as f:
            header = f.readline().rstrip("\n").split(";")
            pos = [header.index(a) for a in qi]
            out = [tuple(line.rstrip("\n").split(";")[p] for p in pos) for line in f if line.strip()]
        if len(out) != len(rows):
            raise SystemExit(f"{len(out)} output rows for {len(rows)} records")
        byCells = {}
        printedCost = 0.0
        for r, cells in enumerate(out):
            byCells.setdefault(cells, set()).add(self.pointOf[r])
            # The printed cell must be an ancestor of the record's value.
            for a, v in enumerate(cells):
                if v not in ancestors[a][rows[r][a]]:
                    raise SystemExit(f"record {r}: {v} is no ancestor of {rows[r][a]}")
                printedCost += table.costs[a][ancestors[a][rows[r][a]].index(v)]
        firstRecord = {}
        for r, cells in enumerate(out):
            firstRecord.setdefault(cells, r)
        order = sorted(byCells, key=lambda c: firstRecord[c])
        self.points = [np.array(sorted(byCells[c]), dtype=np.int64) for c in order]
        owner = {}
        for g, ps in enumerate(self.points):
            for p in ps:
                if owner.setdefault(int(p), g) != g:
                    raise SystemExit(f"point {p} in two groups")
        self.table = table
        self.weight = np.array([int(table.mult[ps].sum()) for ps in self.points])
        self.levels = np.array([self.lcaLevels(ps) for ps in self.points])
        self.loss = np.array([w * table.vectorCost(l) for w, l in zip(self.weight, self.levels)])
        self.printedCost = printedCost

    def lcaLevels(self, ps):
        t = self.table
        return [next(l for l in range(t.noOfLevel[a]) if len(np.unique(t.levelIds[a][l][ps])) == 1)
                for a in range(t.noOfAttr)]

    def joinLoss(self, x, y):
        """The extra loss of one group of x and y's points."""
        t = self.table
        lv = []
        px, py = self.points[x][0], self.points[y][0]
        for a in range(t.noOfAttr):
            l = max(self.levels[x][a], self.levels[y][a])
            while t.levelIds[a][l][px] != t.levelIds[a][l][py]:
                l += 1
            lv.append(l)
        return (self.weight[x] + self.weight[y]) * t.vectorCost(lv) - self.loss[x] - self.loss[y]

    def regions(self, size):
        """Disjoint regions: every free group in turn with its size - 1 nearest free groups."""
        n = len(self.points)
        held = np.zeros(n, dtype=bool)
        out = []
        for i in range(n):
            if held[i]:
                continue
            near = sorted((self.joinLoss(i, h), h) for h in range(n) if h != i and not held[h])[:size - 1]
            region = [i] + [h for _, h in near]
            held[region] = True
            out.append(region)
        return out


def boxes(table, ps, k):
    """The cells of all level vectors holding >= k records of points ps: a dict
    from the local point set (a tuple) to the least cost per record. Level by
    level over the attributes, cells below k are dropped (their parts are too)."""
    w = table.mult[ps]
    found = {}

    def descend(a, cells, cost):
        if a == table.noOfAttr:
            for c in cells:
                key = tuple(c.tolist())
                if cost < found.get(key, np.inf):
                    found[key] = cost
            return
        for l in range(table.noOfLevel[a]):
            nextCells = []
            for c in cells:
                ids = table.levelIds[a][l][ps[c]]
                order = np.argsort(ids, kind="stable")
                ids, cs = ids[order], c[order]
                cut = np.r_[0, np.nonzero(np.diff(ids))[0] + 1, len(ids)]
                for s, e in zip(cut[:-1], cut[1:]):
                    part = np.sort(cs[s:e])
                    if w[part].sum() >= k:
                        nextCells.append(part)
            if nextCells:
                descend(a + 1, nextCells, cost + table.costs[a][l])

    descend(0, [np.arange(len(ps))], 0.0)
    return found


def solveRegion(job):
    table, ps, k, current, seconds = job
    t0 = time.time()
    found = boxes(table, ps, k)
    tBoxes = time.time() - t0
    w = table.mult[ps].astype(float)
    n = len(ps)
    B = len(found)
    # Variables: x_pb for every (box, point in it), then y_b.
    cols, rowsP, boxOf, cost = [], [], [], []
    for b, (members, c) in enumerate(found.items()):
        for p in members:
            rowsP.append(p)
            boxOf.append(b)
            cost.append(c * w[p])
    nx = len(rowsP)
    rowsP, boxOf = np.array(rowsP), np.array(boxOf)
    obj = np.r_[np.array(cost), np.zeros(B)]
    xi = np.arange(nx)
    # sum_b x_pb = 1 per point.
    A1 = coo_matrix((np.ones(nx), (rowsP, xi)), shape=(n, nx + B))
    # x_pb - y_b <= 0 per pair.
    A2 = coo_matrix((np.r_[np.ones(nx), -np.ones(nx)], (np.r_[xi, xi], np.r_[xi, nx + boxOf])), shape=(nx, nx + B))
    # sum_p w_p x_pb - k y_b >= 0 per box.
    A3 = coo_matrix((np.r_[w[rowsP], np.full(B, -float(k))], (np.r_[boxOf, np.arange(B)], np.r_[xi, nx + np.arange(B)])),
                    shape=(B, nx + B))
    cons = [LinearConstraint(A1.tocsr(), 1, 1), LinearConstraint(A2.tocsr(), -np.inf, 0),
            LinearConstraint(A3.tocsr(), 0, np.inf)]
    res = milp(obj, constraints=cons, integrality=np.ones(nx + B), bounds=(0, 1),
               options={"time_limit": seconds, "mip_rel_gap": 1e-7})
    best = float(res.fun) if res.x is not None else None
    bound = float(getattr(res, "mip_dual_bound", np.nan) or np.nan)
    groups = None
    if res.x is not None:
        used = np.nonzero(res.x[:nx] > 0.5)[0]
        groups = {}
        for j in used:
            groups.setdefault(int(boxOf[j]), []).append(int(ps[rowsP[j]]))
        groups = list(groups.values())
    return {"points": n, "records": int(w.sum()), "boxes": B, "pairs": nx, "current": current, "exact": best,
            "bound": bound, "optimal": res.status == 0, "message": res.message, "boxSeconds": tBoxes,
            "seconds": time.time() - t0, "groups": groups}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--run", required=True)
    p.add_argument("--k", type=int, required=True)
    p.add_argument("--dir", default="/work/main/examples/adult")
    p.add_argument("--qi", default=",".join(ADULT_QI))
    p.add_argument("--sizes", type=int, nargs="+", default=[2, 3, 5, 8, 12])
    p.add_argument("--most", type=int, default=60, help="regions solved per size, evenly spread over the pass")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--out", default="-")
    args = p.parse_args()
    qi = args.qi.split(",")
    rows, ancestors = readTable(args.dir, qi)
    table = Table(rows, ancestors)
    g = Grouping(table, rows, ancestors, args.run, qi)
    printed = None
    with open(f"{args.run}/stdout.txt") as f:
        for line in f:
            if line.startswith("Distortion:"):
                printed = float(line.split()[1])
    out = sys.stdout if args.out == "-" else open(args.out, "a")
    head = {"k": args.k, "groups": len(g.points), "points": len(table.mult), "loss": float(g.loss.sum()),
            "printedCells": g.printedCost, "distortion": printed, "smallest": int(g.weight.min())}
    print(json.dumps(head), file=out, flush=True)
    if printed is None or abs(g.loss.sum() - printed) > 1e-3 or abs(g.printedCost - printed) > 1e-3:
        raise SystemExit(f"cost model {g.loss.sum():.4f} / {g.printedCost:.4f} against the tool's {printed}")
    with multiprocessing.Pool(args.jobs) as pool:
        for size in args.sizes:
            regions = g.regions(size)
            pick = regions if len(regions) <= args.most else \
                [regions[int(i)] for i in np.linspace(0, len(regions) - 1, args.most).round()]
            jobs = [(table, np.concatenate([g.points[x] for x in r]), args.k, float(g.loss[r].sum()), args.seconds)
                    for r in pick]
            for r, res in zip(pick, pool.imap(solveRegion, jobs)):
                res.update({"k": args.k, "size": size, "region": [int(x) for x in r], "regionsInPass": len(regions)})
                print(json.dumps(res), file=out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
