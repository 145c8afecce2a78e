#!/usr/bin/python3
"""Prints a proven lower bound on the least distortion of any k-anonymous local
recoding (alpha = 1) of a table, to tell which loss targets can exist at all.

A group of records, published with the lowest common ancestor of its members in
every quasi-identifier, costs its size times the sum of its cells' losses (the
loss of a cell depends only on its level; see cellCost). A "box" is one cell of
one level vector that holds at least k records. The linear relaxation of the
best grouping into groups of at least k records has the dual

    max sum_r pi_r   s.t. for every box b: (sum of the k largest pi_r in b) <= k c(b)

and for ANY vector pi, feasible or not,

    LB(pi) = sum_r pi_r + N * min(0, min_b (c(b) - mean of the k largest pi_r in b))

bounds every grouping from below (each group G of box b pays |G| c(b) >= sum of
its pi minus |G| times the worst shortfall, and the group sizes add up to N).
Records with equal quasi-identifiers share one pi. The dual is raised by cutting
planes: each round solves the linear program over the cuts found so far (HiGHS,
through scipy) in a trust region, then scans every level vector for the boxes
whose k largest pi break their limit and adds them as cuts. The printed bound
is always LB(pi) of the best pi found, evaluated by the formula above, never
the solver's objective. Cells that hold the same records as a finer cell are
left out (the finer one costs less, so it limits the same prices more).

--ceiling N prints an upper bound on the relaxation itself (where the bound
could at best go), from N rounds of cutting planes without a region; it is
slow on Adult (minutes a round) and far from the optimum after a few rounds.

  bench/lowerBound.py [--dir examples/adult] [--k 20 50 100] [--rounds 60]
                      [--seconds 600] [--shrink 0.2] [--region 0.25] [--floor 1e-3]
                      [--save FILE] [--start FILE] [--ceiling N] [--self-check]

Needs Debian's python3-numpy and python3-scipy (bench/run installs them).
--self-check compares the bound with the optimum of small toy tables (found by
trying every partition) and with the optimum of their relaxation, then stops.
"""
import argparse
import itertools
import sys
import time

import numpy as np
from scipy.optimize import linprog
from scipy.sparse import csr_matrix, vstack

ADULT_QI = ["sex", "age", "race", "marital-status", "education", "native-country", "workclass", "occupation"]


def cellCost(level, noOfLevel):
    """The loss of a cell at `level`, as the tool computes it: single-precision
    steps 1/(noOfLevel-1-l) summed in double over their single-precision total."""
    step = [np.float32(1.0 / (noOfLevel - (l + 1))) for l in range(noOfLevel - 1)]
    total = np.float32(0.0)
    for s in step:
        total = np.float32(total + s)
    loss = 0.0
    for l in range(level):
        loss = loss + float(step[l])
    return loss / float(total)


class Table:
    """Distinct quasi-identifier tuples with their counts, and for every attribute
    the id of each tuple's ancestor at every level."""

    def __init__(self, rows, ancestors):
        # rows: list of tuples of values; ancestors: per attribute, value -> [level 0 .. top]
        self.noOfAttr = len(ancestors)
        counts = {}
        for r in rows:
            counts[r] = counts.get(r, 0) + 1
        tuples = sorted(counts)
        self.mult = np.array([counts[t] for t in tuples], dtype=np.int64)
        self.N = int(self.mult.sum())
        self.noOfLevel = []
        self.levelIds = []  # [attr][level] -> int array over tuples
        self.levelSize = []  # [attr][level] -> number of distinct ids
        for a in range(self.noOfAttr):
            n = len(next(iter(ancestors[a].values())))
            self.noOfLevel.append(n)
            ids, sizes = [], []
            for l in range(n):
                names = [ancestors[a][t[a]][l] for t in tuples]
                _, inv = np.unique(np.array(names, dtype=object).astype(str), return_inverse=True)
                ids.append(inv.astype(np.int64))
                sizes.append(int(inv.max()) + 1)
            self.levelIds.append(ids)
            self.levelSize.append(sizes)
        self.costs = [[cellCost(l, n) for l in range(n)] for n in self.noOfLevel]

    def levelVectors(self):
        return itertools.product(*[range(n) for n in self.noOfLevel])

    def vectorCost(self, vec):
        s = 0.0
        for a, l in enumerate(vec):
            s = s + self.costs[a][l]
        return s


class Boxes:
    """For every level vector: the tuples lying in boxes (cells of >= k records),
    ordered by cell, with the cell index of each and the cost of the vector."""

    def __init__(self, table, k):
        self.k = k
        self.table = table
        self.parts = []
        for vec in table.levelVectors():
            key = np.zeros(len(table.mult), dtype=np.int64)
            for a, l in enumerate(vec):
                key = key * table.levelSize[a][l] + table.levelIds[a][l]
            uniq, inv = np.unique(key, return_inverse=True)
            size = np.bincount(inv, weights=table.mult)
            keep = size[inv] >= k
            if not keep.any():
                continue
            idx = np.nonzero(keep)[0]
            cell = inv[idx]
            order = np.argsort(cell, kind="stable")
            idx, cell = idx[order], cell[order]
            # A cell whose records all share one node a level lower in some
            # attribute is the same set as that finer cell, which costs less
            # and so limits the same prices more tightly: leave it out.
            first = np.r_[0, np.nonzero(np.diff(cell))[0] + 1]
            closed = np.ones(len(first), dtype=bool)
            for a, l in enumerate(vec):
                if l > 0:
                    ids = table.levelIds[a][l - 1][idx]
                    closed &= np.minimum.reduceat(ids, first) != np.maximum.reduceat(ids, first)
            keep = closed[np.cumsum(np.r_[0, np.diff(cell) != 0])]
            if not keep.any():
                continue
            idx, cell = idx[keep], cell[keep]
            _, cell = np.unique(cell, return_inverse=True)
            self.parts.append((idx.astype(np.int32), cell.astype(np.int32), table.vectorCost(vec)))

    def scan(self, pi, maxCuts=0, within=-1e-9):
        """Returns the worst shortfall min_b (c(b) - mean of the k largest pi in b);
        for every tuple the largest shortfall of a box holding it (pi lowered by
        that breaks no box: each box's k largest drop by at least its shortfall);
        and, when maxCuts > 0, up to that many of the most broken boxes of every
        level vector, those with a shortfall below `within`, as cuts (tuple
        indices, weights, right-hand side, violation)."""
        k = self.k
        mult = self.table.mult
        worst = np.inf
        drop = np.zeros(len(pi))
        cuts = []
        for idx, cell, cost in self.parts:
            vals = pi[idx]
            order = np.lexsort((-vals, cell))
            v, c, m = vals[order], cell[order], mult[idx[order]]
            cum = np.cumsum(m)
            noOfCell = int(c[-1]) + 1
            start = np.zeros(noOfCell, dtype=np.int64)
            first = np.r_[0, np.nonzero(np.diff(c))[0] + 1]
            start[:] = np.r_[0, cum[first[1:] - 1]]
            before = cum - m - start[c]
            take = np.clip(k - before, 0, m)
            top = np.bincount(c, weights=take * v, minlength=noOfCell)
            short = cost - top / k
            worst = min(worst, float(short.min()))
            drop[idx] = np.maximum(drop[idx], np.maximum(0.0, -short)[cell])
            if maxCuts > 0:
                bad = np.nonzero(short < within)[0]
                if len(bad) == 0:
                    continue
                if len(bad) > maxCuts:
                    bad = bad[np.argsort(short[bad])[:maxCuts]]
                sel = take > 0
                ti, tc, tw = idx[order][sel], c[sel], take[sel]
                bounds = np.searchsorted(tc, np.arange(noOfCell + 1))
                for b in bad:
                    lo, hi = bounds[b], bounds[b + 1]
                    cuts.append((ti[lo:hi], tw[lo:hi].astype(float), k * cost, float(short[b])))
        return worst, drop, cuts

    def bound(self, pi):
        worst, _, _ = self.scan(pi)
        return float(np.dot(self.table.mult, pi)) + self.table.N * min(0.0, worst)


def cheapestBox(boxes):
    """Each tuple's cost of its cheapest box: a feasible dual start."""
    pi = np.full(len(boxes.table.mult), np.inf)
    for idx, _, cost in boxes.parts:
        pi[idx] = np.minimum(pi[idx], cost)
    return pi


def raiseDual(boxes, rounds, seconds, perVector, perRound, log, start=None, grow=2.0, shrink=0.0, region=0.25,
              floor=1e-3, uniform=False):
    """Cutting planes on the dual inside a box of half-width `step` (first
    `region`) around the best feasible pi so far (a trust region, so that the
    cuts found lie near the optimum). Each solution pi is lowered, tuple by
    tuple, by the largest shortfall of a box holding it, which breaks no box;
    when that beats the centre, the region moves there. It widens by `grow` when
    the move gained at least half of what the cuts promised, halves when it
    gained less than `shrink` of it, and halves after three rounds without a
    move, never below `floor`. `start`, a feasible pi, replaces each tuple's
    cheapest box as the first centre. Returns the best pi found, its bound, and
    the cuts held."""
    table = boxes.table
    n = len(table.mult)
    weight = table.mult.astype(float)
    centre = cheapestBox(boxes) if start is None else start
    best, bestLb = centre, boxes.bound(centre)
    log(f"k={boxes.k} boxes in {len(boxes.parts)} level vectors; first centre's bound {bestLb:.1f}")
    step, stall = np.full(n, region), 0
    A = csr_matrix((0, n))
    rhs = np.zeros(0)
    age = np.zeros(0)
    began = time.time()
    for rnd in range(rounds):
        res = linprog(-weight, A_ub=A if len(rhs) else None, b_ub=rhs if len(rhs) else None,
                      bounds=np.c_[centre - step, centre + step], method="highs")
        if res.status != 0:
            log(f"solver stopped: {res.message}")
            break
        pi = res.x
        worst, drop, cuts = boxes.scan(pi, perVector)
        lowered = pi - drop
        lb = float(np.dot(weight, lowered))
        if lb > bestLb:
            best, bestLb = lowered, lb
        centreValue = float(np.dot(weight, centre))
        log(f"  round {rnd}: cuts {len(rhs)}, region {np.median(step):.4g}, relaxation {-res.fun:.1f}, worst {worst:.5f}, "
            f"LB {lb:.1f}, best {bestLb:.1f}, {time.time() - began:.0f} s")
        if time.time() - began > seconds:
            break
        if worst > -1e-7 and -res.fun < centreValue + 1e-6:
            break
        # The centre moves to the lowered pi, or with `uniform` to pi lowered all
        # by the worst shortfall (worth less, so it moves less often and the
        # region shrinks sooner).
        target = pi + min(0.0, worst) if uniform else lowered
        value = float(np.dot(weight, target))
        if value > centreValue + 1e-6:
            # The share of the cuts' promise that the move realised.
            gain = (value - centreValue) / max(-res.fun - centreValue, 1e-12)
            if gain >= 0.5:
                step = np.minimum(step * grow, 1.0)
            elif gain < shrink:
                step = np.maximum(step / 2, floor)
            centre, stall = target, 0
        else:
            stall += 1
            if stall == 3:
                # Closer to the centre the shortfall shrinks with the region.
                step, stall = np.maximum(step / 2, floor), 0
        cuts.sort(key=lambda c: c[3])
        cuts = cuts[:perRound]
        if len(rhs):
            # Drop the cuts slack for several rounds, so the program stays small.
            slack = A @ pi < rhs - 1e-7 * np.maximum(1.0, np.abs(rhs))
            age = np.where(slack, age + 1, 0)
            keep = np.nonzero(age < 5)[0]
            A, rhs, age = A[keep], rhs[keep], age[keep]
        if cuts:
            rows = np.concatenate([np.full(len(c[0]), i) for i, c in enumerate(cuts)])
            cols = np.concatenate([c[0] for c in cuts])
            vals = np.concatenate([c[1] for c in cuts])
            A = vstack([A, csr_matrix((vals, (rows, cols)), shape=(len(cuts), n))]).tocsr()
            rhs = np.r_[rhs, [c[2] for c in cuts]]
            age = np.r_[age, np.zeros(len(cuts))]
    # The figure printed is the formula's, for the vector itself, whatever the
    # rounding in the repair above.
    return best, boxes.bound(best), A, rhs


def ceiling(boxes, A, rhs, pi, rounds, perVector, perRound, log):
    """An upper bound on the relaxation's optimum: the dual over the cuts `A pi
    <= rhs` alone, which leaves out boxes and so can only rise, with the top box
    (all records, cost c) kept whole in its compact form, k z + sum m_i s_i <= k c,
    s_i >= pi_i - z, s_i >= 0, which bounds it (sum m_i pi_i <= N c; the whole
    table is a box, kept at the level vector where it costs least). Each of
    `rounds` rounds adds the boxes its solution breaks, as the cutting planes do,
    which lowers the ceiling. The boxes within 1e-3 of their limit at `pi` (the
    best dual found) join the cuts first. Returns the last ceiling, or None when
    the solver fails."""
    table = boxes.table
    n, k = len(table.mult), boxes.k
    weight = table.mult.astype(float)
    cost = min(c for idx, cell, c in boxes.parts if len(idx) == n and cell[-1] == 0)
    # Variables: pi (n), z, s (n).
    top = csr_matrix(np.r_[np.zeros(n), k, weight].reshape(1, -1))
    tie = csr_matrix((np.r_[np.ones(n), -np.ones(n), -np.ones(n)],
                      (np.r_[np.arange(n), np.arange(n), np.arange(n)],
                       np.r_[np.arange(n), np.full(n, n), n + 1 + np.arange(n)])), shape=(n, 2 * n + 1))
    bounds = [(None, None)] * (n + 1) + [(0, None)] * n
    value = None
    cuts = boxes.scan(pi, perVector, 1e-3)[2]
    for rnd in range(rounds):
        if cuts:
            cuts.sort(key=lambda c: c[3])
            cuts = cuts[:perRound]
            r = np.concatenate([np.full(len(c[0]), i) for i, c in enumerate(cuts)])
            A = vstack([A, csr_matrix((np.concatenate([c[1] for c in cuts]),
                                       (r, np.concatenate([c[0] for c in cuts]))), shape=(len(cuts), n))]).tocsr()
            rhs = np.r_[rhs, [c[2] for c in cuts]]
        rows = vstack([csr_matrix((A.data, A.indices, A.indptr), shape=(A.shape[0], 2 * n + 1)), top, tie]).tocsr()
        res = linprog(np.r_[-weight, np.zeros(n + 1)], A_ub=rows, b_ub=np.r_[rhs, k * cost, np.zeros(n)],
                      bounds=bounds, method="highs")
        if res.status != 0:
            log(f"ceiling: solver stopped: {res.message}")
            return value
        value = -res.fun
        worst, _, cuts = boxes.scan(res.x[:n], perVector)
        log(f"  ceiling round {rnd}: cuts {len(rhs)}, ceiling {value:.1f}, worst {worst:.5f}")
        if not cuts:
            break
    return value


def readHierarchy(path):
    anc = {}
    with open(path, newline="") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line:
                parts = line.split(";")
                anc[parts[0]] = parts
    return anc


def readTable(directory, qi):
    stem = directory.rstrip("/").split("/")[-1]
    ancestors = [readHierarchy(f"{directory}/{stem}_hierarchy_{a}.csv") for a in qi]
    rows = []
    with open(f"{directory}/{stem}.csv", newline="") as f:
        header = f.readline().rstrip("\r\n").split(";")
        pos = [header.index(a) for a in qi]
        for line in f:
            line = line.rstrip("\r\n")
            if line:
                cells = line.split(";")
                rows.append(tuple(cells[p] for p in pos))
    return rows, ancestors


def partitions(items):
    """Every partition of the list `items` into tuples, the first item's part first."""
    if not items:
        yield []
        return
    head, rest = items[0], items[1:]
    for size in range(len(rest) + 1):
        for others in itertools.combinations(rest, size):
            left = [x for x in rest if x not in others]
            for p in partitions(left):
                yield [(head,) + others] + p


def toyOptima(table, k):
    """The least loss of any partition of a toy table's records into groups of at
    least k, tried exhaustively, and the optimum of its linear relaxation (every
    group a variable, every record covered exactly once)."""
    recs = [t for t, m in enumerate(table.mult) for _ in range(m)]

    def groupCost(g):
        s = 0.0
        for a in range(table.noOfAttr):
            ids = table.levelIds[a]
            level = next(l for l in range(len(ids)) if len({int(ids[l][recs[r]]) for r in g}) == 1)
            s += table.costs[a][level]
        return s * len(g)

    best = np.inf
    for p in partitions(list(range(len(recs)))):
        if all(len(g) >= k for g in p):
            best = min(best, sum(groupCost(g) for g in p))
    groups = [g for size in range(k, len(recs) + 1) for g in itertools.combinations(range(len(recs)), size)]
    cover = np.array([[r in g for g in groups] for r in range(len(recs))], dtype=float)
    lp = linprog([groupCost(g) for g in groups], A_eq=cover, b_eq=np.ones(len(recs)), bounds=(0, None),
                 method="highs")
    return best, lp.fun


# Small tables for the self-checks: two attributes, rows and k.
TOY_HIERARCHIES = [{"1": ["1", "1-2", "*"], "2": ["2", "1-2", "*"], "3": ["3", "3-4", "*"], "4": ["4", "3-4", "*"]},
                   {"x": ["x", "*"], "y": ["y", "*"]}]
TOY_TABLES = [
    ([("1", "x"), ("2", "x"), ("3", "y"), ("4", "y"), ("1", "y"), ("3", "x")], 2),
    # Two equal tuples: the cell 1-2 of x holds just them, as the finer cell 1 of x does.
    ([("1", "x"), ("1", "x"), ("2", "y"), ("3", "y"), ("4", "x"), ("4", "y")], 2),
    ([("1", "x"), ("2", "x"), ("3", "x"), ("4", "y"), ("1", "y"), ("2", "y")], 3),
    ([("1", "x"), ("1", "y"), ("2", "x"), ("3", "x"), ("3", "y"), ("4", "y"), ("4", "x")], 2),
    # All under 1-2: the whole table is a box at level 1 of the first attribute, not 2.
    ([("1", "x"), ("2", "x"), ("2", "y"), ("1", "y"), ("1", "x")], 2),
]


def selfCheck():
    """On toy tables the bound must not exceed the best grouping and must reach
    the optimum of the relaxation, from each tuple's cheapest box and from a
    random vector lowered by its shortfalls; the ceiling must come down to that
    optimum, from the cuts found and from none. Returns 0 when all hold."""
    random = np.random.default_rng(1)
    failed = 0
    for rows, k in TOY_TABLES:
        table = Table(rows, TOY_HIERARCHIES)
        boxes = Boxes(table, k)
        opt, relaxed = toyOptima(table, k)
        noise = random.uniform(0.0, 2.0, len(table.mult))
        for start, shrink in ((None, 0.0), (noise - boxes.scan(noise)[1], 0.2)):
            pi, lb, A, rhs = raiseDual(boxes, 30, 60, 50, 1000, lambda s: None, start, shrink=shrink,
                                       uniform=start is None)
            if start is not None:
                # The ceiling's own rounds, from no cuts and boxes tight at a poor vector.
                A, rhs, pi = csr_matrix((0, len(pi))), np.zeros(0), start
            top = ceiling(boxes, A, rhs, pi, 30, 50, 1000, lambda s: None)
            ok = lb <= opt + 1e-9 and abs(lb - relaxed) < 1e-6 and abs(top - relaxed) < 1e-6
            failed += not ok
            print(f"toy k={k}{'' if start is None else ' from noise'}: bound {lb:.4f} ceiling {top:.4f} "
                  f"relaxation {relaxed:.4f} optimum {opt:.4f} {'ok' if ok else 'FAILS'}")
    return 1 if failed else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--dir", default="examples/adult")
    p.add_argument("--qi", default=",".join(ADULT_QI))
    p.add_argument("--k", type=int, nargs="+", default=[20, 50, 100])
    p.add_argument("--rounds", type=int, default=60)
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--per-vector", type=int, default=1000, help="most cuts taken from one level vector per round")
    p.add_argument("--per-round", type=int, default=100000, help="most cuts added per round")
    p.add_argument("--grow", type=float, default=2.0, help="widening of the region after a good move")
    p.add_argument("--shrink", type=float, default=0.0, help="the region halves after a move that realised less of its promise")
    p.add_argument("--region", type=float, default=0.25, help="the first half-width of the region")
    p.add_argument("--floor", type=float, default=1e-3, help="the least half-width of the region")
    p.add_argument("--uniform", action="store_true", help="moves the region to pi lowered all by the worst shortfall")
    p.add_argument("--save", help="writes the best pi of each k to SAVE.k<k>.npy")
    p.add_argument("--start", help="starts from the pi in START.k<k>.npy (written by --save)")
    p.add_argument("--ceiling", type=int, default=0, help="rounds of the upper bound on the relaxation after it")
    p.add_argument("--self-check", action="store_true")
    args = p.parse_args()
    if args.self_check:
        return selfCheck()
    rows, ancestors = readTable(args.dir, args.qi.split(","))
    table = Table(rows, ancestors)
    log = lambda s: print(s, file=sys.stderr, flush=True)
    log(f"{table.N} records, {len(table.mult)} distinct tuples")
    for k in args.k:
        t0 = time.time()
        boxes = Boxes(table, k)
        start = None
        if args.start:
            # Lowered by its own shortfalls, any saved vector is a feasible start.
            start = np.load(f"{args.start}.k{k}.npy")
            start = start - boxes.scan(start)[1]
        pi, lb, A, rhs = raiseDual(boxes, args.rounds, args.seconds, args.per_vector, args.per_round, log, start,
                                   args.grow, args.shrink, args.region, args.floor, args.uniform)
        if args.save:
            np.save(f"{args.save}.k{k}.npy", pi)
        print(f"k={k} lower bound {lb:.1f} ({time.time() - t0:.0f} s)", flush=True)
        if args.ceiling:
            top = ceiling(boxes, A, rhs, pi, args.ceiling, args.per_vector, args.per_round, log)
            print(f"k={k} relaxation at most {top:.1f} ({time.time() - t0:.0f} s)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
