#!/usr/bin/python3
"""How much a global step in box form could still take from a minloss result at
alpha = 1, offline.

A group's common cells lie in a box: one cell of some level vector. So a
grouping is a choice of boxes, each used box holding >= k records, and of one
box per point (records of equal quasi-identifiers), at the box's cost per
record; the cells of what a box gets can only be tighter. From a run's
--output (read back as bench/regionExact.py does):

  flow     every group's box kept open (>= k records each), every point sent to
           any open box that holds it, at least cost. A transport with lower
           bounds, solved as a linear program (its matrix is a network's, so the
           optimum is a flow); records of a point may part here, so this is the
           most that reassigning points over the same boxes can save.
  windows  disjoint windows of W neighbouring groups (the regions of
           regionExact.py), each solved exactly as the box program over the
           candidate boxes cut to its points: the groups' boxes, the boxes one
           level finer or coarser in one attribute that hold >= k records (or
           within --reach such steps), and the groups' boxes of other runs
           (--more); with --all every box of the window instead
           (regionExact.py's program).
  whole    the box program over the whole table and the candidate boxes, with a
           time limit (--seconds); --aggregate replaces x_pb <= y_b by
           sum_p w_p x_pb <= W_b y_b (a weaker relaxation, far fewer rows).

  bench/globalBox.py --run DIR --k K [--steps flow windows whole] [--sizes 5 10 20]
                     [--most 24] [--seconds 60] [--jobs 2] [--more DIR...] [--all] [--reach 1]
  bench/globalBox.py --self-check

DIR is a directory where the tool ran with --output anonymised.csv (as
/work/notes/adultTable.sh leaves it). Needs Debian's python3-numpy and
python3-scipy (HiGHS); imports bench/lowerBound.py and bench/regionExact.py.
--self-check solves toy tables by every partition and compares.
"""
import argparse
import json
import multiprocessing
import os
import sys
import time

import numpy as np
from scipy.optimize import LinearConstraint, linprog, milp
from scipy.sparse import coo_matrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lowerBound import ADULT_QI, TOY_HIERARCHIES, TOY_TABLES, Table, partitions, readTable  # noqa: E402
from regionExact import Grouping, boxes as everyBox  # noqa: E402


class Cells:
    """Boxes as (levels, ids): the points in them and their lowest common cells."""

    def __init__(self, table):
        self.t = table
        self.parent = []  # [attr][level] id -> id one level up
        for a in range(table.noOfAttr):
            up = []
            for l in range(table.noOfLevel[a] - 1):
                m = np.full(table.levelSize[a][l], -1, dtype=np.int64)
                m[table.levelIds[a][l]] = table.levelIds[a][l + 1]
                up.append(m)
            self.parent.append(up)

    def members(self, box):
        levels, ids = box
        t = self.t
        mask = np.ones(len(t.mult), dtype=bool)
        for a in range(t.noOfAttr):
            mask &= t.levelIds[a][levels[a]] == ids[a]
        return np.nonzero(mask)[0]

    def tight(self, ps):
        t = self.t
        levels, ids = [], []
        for a in range(t.noOfAttr):
            l = next(l for l in range(t.noOfLevel[a]) if len(np.unique(t.levelIds[a][l][ps])) == 1)
            levels.append(l)
            ids.append(int(t.levelIds[a][l][ps[0]]))
        return tuple(levels), tuple(ids)

    def neighbours(self, box):
        """The boxes one level coarser or finer in one attribute."""
        t = self.t
        levels, ids = box
        ps = self.members(box)
        out = []
        for a in range(t.noOfAttr):
            if levels[a] + 1 < t.noOfLevel[a]:
                out.append(self.moved(box, a, levels[a] + 1, int(self.parent[a][levels[a]][ids[a]])))
            if levels[a] > 0:
                out += [self.moved(box, a, levels[a] - 1, int(c)) for c in np.unique(t.levelIds[a][levels[a] - 1][ps])]
        return out

    @staticmethod
    def moved(box, a, level, cell):
        levels, ids = list(box[0]), list(box[1])
        levels[a], ids[a] = level, cell
        return tuple(levels), tuple(ids)


def ownBoxes(cells, grouping):
    return {cells.tight(ps) for ps in grouping.points}


def candidates(cells, grouping, others, reach=1):
    """The groups' boxes (of this run and others) and the boxes within `reach` steps
    of one level in one attribute from them."""
    found = ownBoxes(cells, grouping)
    for g in others:
        found |= ownBoxes(cells, g)
    last = set(found)
    for _ in range(reach):
        last = {n for b in last for n in cells.neighbours(b)} - found
        found |= last
    return found


def fixedFlow(table, cells, boxes, k):
    """Least cost of every point to an open box holding it, every box >= k records
    (records of a point may part); None when no such flow exists."""
    arcs = [(int(p), b, table.vectorCost(cells.tight(cells.members(box))[0]))
            for b, box in enumerate(boxes) for p in cells.members(box)]
    if not arcs:
        return None
    point, box, cost = (np.array(c) for c in zip(*arcs))
    n, nx = len(table.mult), len(arcs)
    xi = np.arange(nx)
    eq = coo_matrix((np.ones(nx), (point, xi)), shape=(n, nx)).tocsr()
    atLeast = coo_matrix((-np.ones(nx), (box, xi)), shape=(len(boxes), nx)).tocsr()
    res = linprog(cost, A_ub=atLeast, b_ub=np.full(len(boxes), -float(k)), A_eq=eq, b_eq=table.mult.astype(float),
                  bounds=(0, None), method="highs")
    return float(res.fun) if res.status == 0 else None


def boxProgram(table, ps, found, k, seconds, aggregate=False):
    """The least loss of points ps, each to one of the boxes `found` (local point
    sets to cost per record), every used box >= k records. (value, proven, bound)."""
    w = table.mult[ps].astype(float)
    n, B = len(ps), len(found)
    rowsP, boxOf, cost, full = [], [], [], []
    for b, (members, c) in enumerate(found.items()):
        rowsP += list(members)
        boxOf += [b] * len(members)
        cost += [c * w[p] for p in members]
        full.append(float(sum(w[p] for p in members)))
    nx = len(rowsP)
    rowsP, boxOf = np.array(rowsP, dtype=np.int64), np.array(boxOf, dtype=np.int64)
    xi, yi = np.arange(nx), nx + np.arange(B)
    obj = np.r_[np.array(cost), np.zeros(B)]
    once = coo_matrix((np.ones(nx), (rowsP, xi)), shape=(n, nx + B))
    least = coo_matrix((np.r_[w[rowsP], np.full(B, -float(k))], (np.r_[boxOf, np.arange(B)], np.r_[xi, yi])),
                       shape=(B, nx + B))
    cons = [LinearConstraint(once.tocsr(), 1, 1), LinearConstraint(least.tocsr(), 0, np.inf)]
    if aggregate:
        most = coo_matrix((np.r_[w[rowsP], -np.array(full)], (np.r_[boxOf, np.arange(B)], np.r_[xi, yi])),
                          shape=(B, nx + B))
        cons.append(LinearConstraint(most.tocsr(), -np.inf, 0))
    else:
        used = coo_matrix((np.r_[np.ones(nx), -np.ones(nx)], (np.r_[xi, xi], np.r_[xi, nx + boxOf])),
                          shape=(nx, nx + B))
        cons.append(LinearConstraint(used.tocsr(), -np.inf, 0))
    res = milp(obj, constraints=cons, integrality=np.ones(nx + B), bounds=(0, 1),
               options={"time_limit": seconds, "mip_rel_gap": 1e-7})
    value = float(res.fun) if res.x is not None else None
    return value, res.status == 0, getattr(res, "mip_dual_bound", None)


def cutTo(table, cells, ps, boxes, k):
    """The candidate boxes cut to the points ps that still hold >= k records: local
    point sets (tuples) to the cost per record of their common cells."""
    inside = np.zeros(len(table.mult), dtype=bool)
    inside[ps] = True
    place = {int(p): i for i, p in enumerate(ps)}
    found = {}
    for members in boxes:
        m = members[inside[members]]
        if len(m) and table.mult[m].sum() >= k:
            key = tuple(sorted(place[int(p)] for p in m))
            c = table.vectorCost(cells.tight(m)[0])
            if c < found.get(key, np.inf):
                found[key] = c
    return found


SHARED = {}


def solveWindow(job):
    ps, current, seconds, every = job
    t, k = SHARED["table"], SHARED["k"]
    found = everyBox(t, ps, k) if every else cutTo(t, SHARED["cells"], ps, SHARED["boxes"], k)
    t0 = time.time()
    value, proven, _ = boxProgram(t, ps, found, k, seconds)
    return {"points": len(ps), "boxes": len(found), "current": current, "exact": value, "optimal": proven,
            "seconds": time.time() - t0}


def study(args):
    rows, ancestors = readTable(args.dir, ADULT_QI)
    table = Table(rows, ancestors)
    g = Grouping(table, rows, ancestors, args.run, ADULT_QI)
    cells = Cells(table)
    loss = float(g.loss.sum())
    others = [Grouping(table, rows, ancestors, r, ADULT_QI) for r in args.more]
    cand = sorted(candidates(cells, g, others, args.reach))
    print(json.dumps({"k": args.k, "points": len(table.mult), "groups": len(g.points), "loss": loss,
                      "candidates": len(cand), "more": args.more}), flush=True)
    # The windows' workers are forked before the solver runs in this process: a fork
    # after it has started its threads leaves the workers spinning.
    SHARED.update(table=table, k=args.k, cells=cells, boxes=[cells.members(b) for b in cand])
    with multiprocessing.Pool(args.jobs if "windows" in args.steps else 1) as pool:
        if "flow" in args.steps:
            t0 = time.time()
            value = fixedFlow(table, cells, sorted(ownBoxes(cells, g)), args.k)
            print(json.dumps({"step": "flow", "value": value, "gain%": 100 * (loss - value) / loss,
                              "seconds": time.time() - t0}), flush=True)
        if "windows" in args.steps:
            for size in args.sizes:
                regions = g.regions(size)
                pick = regions if len(regions) <= args.most else \
                    [regions[int(i)] for i in np.linspace(0, len(regions) - 1, args.most).round()]
                jobs = [(np.concatenate([g.points[x] for x in r]), float(g.loss[r].sum()), args.seconds, args.all)
                        for r in pick]
                done = list(pool.imap(solveWindow, jobs))
                cur = sum(r["current"] for r in done)
                best = sum(min(r["exact"], r["current"]) if r["exact"] is not None else r["current"] for r in done)
                print(json.dumps({"step": "windows", "size": size, "windows": len(pick), "ofPass": len(regions),
                                  "every": args.all, "current": cur, "best": best, "gain%": 100 * (cur - best) / cur,
                                  "optimal": sum(r["optimal"] for r in done),
                                  "secondsMedian": float(np.median([r["seconds"] for r in done]))}), flush=True)
    if "whole" in args.steps:
        found = cutTo(table, cells, np.arange(len(table.mult)), SHARED["boxes"], args.k)
        t0 = time.time()
        value, proven, bound = boxProgram(table, np.arange(len(table.mult)), found, args.k, args.seconds,
                                          aggregate=args.aggregate)
        print(json.dumps({"step": "whole", "boxes": len(found), "value": value, "optimal": proven, "bound": bound,
                          "seconds": time.time() - t0}), flush=True)


def selfCheck():
    """On toy tables: the box program over every box (and over the candidate cells
    of every box) is the least partition of the points, kept whole, tried
    exhaustively; the fixed-box flow over the boxes of a least partition of the
    records (points may part) is that partition's loss."""
    cases = TOY_TABLES + [
        # One box of 1-2 holds more than k: the others must not all be left under k.
        ([("1", "x"), ("2", "x"), ("2", "y"), ("1", "y"), ("1", "x"), ("4", "y"), ("3", "x")], 3),
        # The least partition of the records parts a point of two, and its dearer box
        # holds exactly k: the flow must keep it there; kept whole the points cost more.
        ([("2", "y"), ("3", "x"), ("2", "y"), ("4", "y"), ("1", "y"), ("1", "y")], 3),
    ]
    failed = 0
    for rows, k in cases:
        table = Table(rows, TOY_HIERARCHIES)
        cells = Cells(table)
        ps = np.arange(len(table.mult))
        exact = boxProgram(table, ps, everyBox(table, ps, k), k, 60)[0]
        cut = boxProgram(table, ps, cutTo(table, cells, ps, [cells.members(x) for x in everyCell(cells)], k), k, 60)[0]
        whole, _ = leastPartition(table, k, True)
        ok = abs(exact - whole) < 1e-9 and abs(cut - whole) < 1e-9
        failed += not ok
        print(f"toy k={k}: box program {exact:.4f} over the cells {cut:.4f} every partition of the points {whole:.4f} "
              f"{'ok' if ok else 'FAILS'}")
        least, groups = leastPartition(table, k, False)
        flow = fixedFlow(table, cells, sorted({cells.tight(np.array(sorted(set(g)))) for g in groups}), k)
        ok = flow is not None and abs(flow - least) < 1e-9
        failed += not ok
        print(f"toy k={k}: flow over the boxes of a least partition {flow} of the records {least:.4f} "
              f"{'ok' if ok else 'FAILS'}")
    return 1 if failed else 0


def everyCell(cells):
    """Every nonempty box of the table: the whole table's cell and, repeatedly, its neighbours."""
    top = cells.tight(np.arange(len(cells.t.mult)))
    seen, todo = {top}, [top]
    while todo:
        for n in cells.neighbours(todo.pop()):
            if n not in seen and len(cells.members(n)):
                seen.add(n)
                todo.append(n)
    return sorted(seen)


def leastPartition(table, k, whole):
    """The least loss of a toy table's points kept whole (or of its records), over every
    partition into groups of at least k records, and its groups as lists of points."""
    items = list(range(len(table.mult))) if whole else [p for p, m in enumerate(table.mult) for _ in range(m)]
    weight = table.mult if whole else np.ones(len(items), dtype=np.int64)
    cells = Cells(table)

    def cost(g):
        return sum(weight[i] for i in g) * table.vectorCost(cells.tight(np.array(sorted({items[i] for i in g})))[0])

    best = min((p for p in partitions(list(range(len(items)))) if all(sum(weight[i] for i in g) >= k for g in p)),
               key=lambda p: sum(cost(g) for g in p))
    return sum(cost(g) for g in best), [[items[i] for i in g] for g in best]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--run")
    p.add_argument("--k", type=int)
    p.add_argument("--dir", default="/work/main/examples/adult")
    p.add_argument("--steps", nargs="+", default=["flow", "windows"], choices=["flow", "windows", "whole"])
    p.add_argument("--sizes", type=int, nargs="+", default=[5, 10, 20])
    p.add_argument("--most", type=int, default=24, help="windows solved per size, evenly spread over the pass")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--more", nargs="*", default=[], help="other runs whose groups' boxes join the candidates")
    p.add_argument("--all", action="store_true", help="windows over every box of their points")
    p.add_argument("--reach", type=int, default=1, help="steps of one level in one attribute from the groups' boxes")
    p.add_argument("--aggregate", action="store_true")
    p.add_argument("--self-check", action="store_true")
    args = p.parse_args()
    if args.self_check:
        return selfCheck()
    if not args.run or not args.k:
        p.error("--run and --k are needed")
    study(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
