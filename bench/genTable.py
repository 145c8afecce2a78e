#!/usr/bin/env python3
"""Writes a synthetic table shaped like a source table (by default the bundled Adult).

Every record starts as a copy of a source record drawn at random; then each of its
cells is, with probability P, replaced by a value drawn from that column's value
frequencies in the source. The header, the columns and the values are the source's,
so the source's hierarchy files apply unchanged. With --resample auto (the default),
P is the smallest share (to 1/65536) at which the synthetic table has at least as
many distinct quasi-identifier combinations per record as the source: copying
alone would repeat every source combination N/30162 times on large tables, drawing
every cell on its own would make many more of them unique. Tables smaller than the
source already have more, and get P = 0; on tables so large that even P = 1 (every
cell drawn on its own) leaves fewer (from about 110,000 Adult-shaped records on;
about 320,000 combinations among 1,000,000 records), P is 1. The closing line on standard error tells P and the share reached.

The quasi-identifiers are all columns but the last. Everything is drawn from one
random generator with a fixed seed, and the draws do not depend on P, so the same
arguments give the same file, byte for byte (Python's generator and its choices()
have kept their sequences across Python 3 releases).

--sorted writes the records in ascending order of the codes `anonymise encode`
gives them: per column, the order in which the values first appear in the first
column of that column's hierarchy file (<source stem>_hierarchy_<column>.csv beside
the source); in the last column the --sensitive-value sorts last, as it is coded 1.
The tuple file of such a table arrives sorted by all its attributes.
"""

import argparse
import csv
import os
import random
import sys
from array import array

ADULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "adult", "adult.csv")


def read_source(path, delimiter):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter=delimiter))
    return rows[0], rows[1:]


def value_codes(rows, c):
    """Column c of the rows: its distinct values in order of first appearance, the
    value index of every row, and the count of every value."""
    index = {}
    codes = []
    counts = []
    for row in rows:
        v = row[c]
        if v not in index:
            index[v] = len(index)
            counts.append(0)
        counts[index[v]] += 1
        codes.append(index[v])
    return list(index), codes, counts


def hierarchy_order(source, column):
    stem = os.path.splitext(os.path.basename(source))[0]
    path = os.path.join(os.path.dirname(source), stem + "_hierarchy_" + column + ".csv")
    with open(path, newline="") as f:
        text = f.read()
    delimiter = max(";,\t|", key=text.split("\n", 1)[0].count)
    order = {}
    for row in csv.reader(text.splitlines(), delimiter=delimiter):
        if row and row[0] not in order:
            order[row[0]] = len(order)
    return order


class Draws:
    """The random draws of N records, independent of the resampling share."""

    def __init__(self, header, rows, n, seed):
        rng = random.Random(seed)
        self.columns = len(header)
        self.values = []  # per column: its distinct values, in order of first appearance
        self.source = []  # per column: the value index of every source row
        self.replacement = []  # per column: a value drawn from the column's frequencies, per record
        self.chance = []  # per column: a 16-bit draw per record; the cell is replaced when it is below P
        picked = rng.choices(range(len(rows)), k=n)
        for c in range(self.columns):
            values, codes, counts = value_codes(rows, c)
            self.values.append(values)
            self.source.append(array("H", (codes[r] for r in picked)))
            self.replacement.append(array("H", rng.choices(range(len(counts)), weights=counts, k=n)))
            self.chance.append(array("H", (rng.getrandbits(16) for _ in range(n))))
        self.n = n

    def column(self, c, threshold):
        src, rep, chance = self.source[c], self.replacement[c], self.chance[c]
        return array("H", (rep[i] if chance[i] < threshold else src[i] for i in range(self.n)))

    def distinct_qi(self, threshold):
        keys = [0] * self.n
        for c in range(self.columns - 1):
            radix = len(self.values[c])
            col = self.column(c, threshold)
            keys = [k * radix + v for k, v in zip(keys, col)]
        return len(set(keys))


def distinct_qi_rows(rows):
    return len({tuple(row[:-1]) for row in rows})


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("records", type=int, help="number of records to write")
    p.add_argument("--output", "-o", help="the CSV to write (default: standard output)")
    p.add_argument("--source", default=ADULT, help="the table to imitate (default: examples/adult/adult.csv)")
    p.add_argument("--delimiter", default=";", help="the source's delimiter, also used for the output (default ;)")
    p.add_argument("--seed", type=int, default=6, help="the random seed (default 6)")
    p.add_argument("--resample", default="auto", help="the share P of cells drawn afresh, 0 to 1, or auto (default)")
    p.add_argument("--sorted", action="store_true", help="write the records in ascending order of their codes")
    p.add_argument("--sensitive-value", default=">50K", help="with --sorted: the last column's value coded 1")
    args = p.parse_args()
    if args.records < 1:
        p.error("records must be at least 1")

    header, rows = read_source(args.source, args.delimiter)
    draws = Draws(header, rows, args.records, args.seed)
    target = distinct_qi_rows(rows) / len(rows)
    if args.resample == "auto":
        lo, hi = 0, 65536  # the smallest threshold whose distinct share reaches the target lies in lo..hi
        if draws.distinct_qi(0) / args.records >= target:
            hi = 0
        elif draws.distinct_qi(hi) / args.records < target:
            lo = hi
        while lo < hi:
            mid = (lo + hi) // 2
            if draws.distinct_qi(mid) / args.records >= target:
                hi = mid
            else:
                lo = mid + 1
        threshold = hi
    else:
        share = float(args.resample)
        if not 0.0 <= share <= 1.0:
            p.error("--resample must lie in 0..1 or be auto")
        threshold = round(share * 65536)

    columns = [draws.column(c, threshold) for c in range(draws.columns)]
    order = list(range(args.records))
    if args.sorted:
        ranks = []
        for c, name in enumerate(header):
            if c == len(header) - 1:
                rank = {v: 1 if v == args.sensitive_value else 0 for v in draws.values[c]}
            else:
                known = hierarchy_order(args.source, name)
                rank = {v: known.get(v, len(known)) for v in draws.values[c]}
            ranks.append([rank[v] for v in draws.values[c]])
        order.sort(key=lambda i: tuple(ranks[c][columns[c][i]] for c in range(len(header))))

    out = open(args.output, "w", newline="") if args.output else sys.stdout
    writer = csv.writer(out, delimiter=args.delimiter, lineterminator="\n")
    writer.writerow(header)
    values = draws.values
    for i in order:
        writer.writerow([values[c][columns[c][i]] for c in range(len(header))])
    if args.output:
        out.close()
    distinct = draws.distinct_qi(threshold)
    print(
        f"genTable: {args.records} records, resample share {threshold / 65536:.5f}, "
        f"{distinct} distinct quasi-identifier combinations ({distinct / args.records:.4f} per record; "
        f"source {target:.4f})",
        file=sys.stderr,
    )


if __name__ == "__main__":
    main()
