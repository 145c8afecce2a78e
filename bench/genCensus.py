#!/usr/bin/env python3
"""Writes a census-shaped table: the Adult columns plus a place of residence and a
date of birth, with a hierarchy file for every column beside it.

Real registers keep many distinct quasi-identifier combinations as they grow,
because they carry fine attributes; copies of Adult records alone repeat Adult's
combinations on large tables. Every record starts as a copy of an Adult record
drawn at random, and each of its Adult cells is, with probability --resample
(default 0.1), replaced by a value drawn from that column's frequencies in Adult.
Two columns are added before the last (the sensitive one):

  place       a five-digit code: 9 regions (first digit), 4 to 9 districts each
              (two digits), 4 to 9 areas each (three digits) and 5 to 30 places
              each (five digits), about 6,600 places; their populations are
              lognormal, so a few places are large and many small.
              Hierarchy: 12345 -> 123 -> 12 -> 1 -> *
  birth-date  a day, drawn evenly among the days that give the record's age on
              the census day, 2026-04-01.
              Hierarchy: 1975-03-14 -> 1975-03 -> 1975 -> 1975-1979 -> *

The hierarchy files are written beside the table as <stem>_hierarchy_<column>.csv,
in the form `anonymise encode` reads by default: those of the Adult columns copied
from beside the source, those of place and birth-date listing every place and
every day of birth a record can have. The table has at least 0.5 distinct
quasi-identifier combinations (all columns but the last) per record at 1,000,000
and 10,000,000 records; the closing line on standard error gives the figure.

Everything is drawn from one random generator with a fixed seed, in blocks of a
fixed number of records, so the same arguments give the same files, byte for
byte. The table is written block by block: 10,000,000 records take about two
minutes and a few hundred MB.
"""

import argparse
import csv
import datetime
import math
import os
import random
import shutil
import sys
from array import array
from itertools import accumulate

from genTable import value_codes

HERE = os.path.dirname(os.path.abspath(__file__))
ADULT = os.path.join(HERE, "..", "examples", "adult", "adult.csv")
CENSUS_DAY = datetime.date(2026, 4, 1)
BLOCK = 500_000


def places(rng):
    """The five-digit place codes and their population weights."""
    codes, weights = [], []
    for region in range(1, 10):
        for district in sorted(rng.sample(range(10), rng.randint(4, 9))):
            for area in sorted(rng.sample(range(10), rng.randint(4, 9))):
                for place in sorted(rng.sample(range(100), rng.randint(5, 30))):
                    codes.append(f"{region}{district}{area}{place:02d}")
                    weights.append(rng.lognormvariate(0.0, 1.3))
    return codes, weights


def birth_span(age):
    """The first ordinal day of birth that gives `age` on the census day, and the number of such days."""
    first = CENSUS_DAY.replace(year=CENSUS_DAY.year - age - 1) + datetime.timedelta(days=1)
    last = CENSUS_DAY.replace(year=CENSUS_DAY.year - age)
    return first.toordinal(), last.toordinal() - first.toordinal() + 1


def write_hierarchy(path, rows):
    with open(path, "w", newline="") as f:
        f.write("".join(";".join(r) + "\n" for r in rows))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("records", type=int, help="number of records to write")
    p.add_argument("--output", "-o", required=True, help="the CSV to write; the hierarchy files go beside it")
    p.add_argument("--source", default=ADULT, help="the table to imitate (default: examples/adult/adult.csv)")
    p.add_argument("--seed", type=int, default=6, help="the random seed (default 6)")
    p.add_argument("--resample", type=float, default=0.1, help="the share of Adult cells drawn afresh (default 0.1)")
    args = p.parse_args()
    if args.records < 1:
        p.error("records must be at least 1")
    if not 0.0 <= args.resample <= 1.0:
        p.error("--resample must lie in 0..1")

    with open(args.source, newline="") as f:
        source = list(csv.reader(f, delimiter=";"))
    header, rows = source[0], source[1:]
    if any(ch in v for row in source for v in row for ch in ';"\r\n'):
        sys.exit("genCensus: a source value would need quoting")
    age_column = header.index("age")
    rng = random.Random(args.seed)

    # Per Adult column: its values, the value index of every source row, and the
    # cumulative frequencies the replacements are drawn from.
    values, source_codes, cumulative = [], [], []
    for c in range(len(header)):
        column_values, codes, counts = value_codes(rows, c)
        values.append(column_values)
        source_codes.append(codes)
        cumulative.append(list(accumulate(counts)))

    place_codes, place_weights = places(rng)
    place_cumulative = list(accumulate(place_weights))
    ages = [int(v) for v in values[age_column]]
    spans = [birth_span(a) for a in ages]
    first_day = min(s for s, _ in spans)
    last_day = max(s + n - 1 for s, n in spans)
    days = [datetime.date.fromordinal(o) for o in range(first_day, last_day + 1)]
    day_labels = [d.isoformat() for d in days]
    span_offset = [(s - first_day, n) for s, n in spans]  # per age value: first day index, number of days

    out_header = header[:-1] + ["place", "birth-date", header[-1]]
    stem = os.path.splitext(args.output)[0]
    source_stem = os.path.splitext(args.source)[0]
    for name in header:
        shutil.copyfile(f"{source_stem}_hierarchy_{name}.csv", f"{stem}_hierarchy_{name}.csv")
    write_hierarchy(
        f"{stem}_hierarchy_place.csv", [[c, c[:3], c[:2], c[:1], "*"] for c in place_codes]
    )
    write_hierarchy(
        f"{stem}_hierarchy_birth-date.csv",
        [[d.isoformat(), d.isoformat()[:7], str(d.year), f"{d.year // 5 * 5}-{d.year // 5 * 5 + 4}", "*"] for d in days],
    )

    # A combination of the quasi-identifiers as one integer, for the count of distinct ones.
    radix = [len(values[c]) for c in range(len(header) - 1)] + [len(place_codes), len(days)]
    keys = array("Q")
    log_keep = math.log1p(-args.resample) if 0.0 < args.resample < 1.0 else None
    n_columns = len(header)
    with open(args.output, "w", newline="") as out:
        out.write(";".join(out_header) + "\n")
        for start in range(0, args.records, BLOCK):
            m = min(BLOCK, args.records - start)
            picked = rng.choices(range(len(rows)), k=m)
            columns = [[codes[r] for r in picked] for codes in source_codes]
            for c in range(n_columns):
                # The resampled cells of the block, found by geometric skips.
                if args.resample == 0.0:
                    continue
                if log_keep is None:
                    at = list(range(m))
                else:
                    at = []
                    i = -1
                    while True:
                        i += 1 + int(math.log(1.0 - rng.random()) / log_keep)
                        if i >= m:
                            break
                        at.append(i)
                col = columns[c]
                drawn = rng.choices(range(len(values[c])), cum_weights=cumulative[c], k=len(at))
                for i, v in zip(at, drawn):
                    col[i] = v
            place = rng.choices(range(len(place_codes)), cum_weights=place_cumulative, k=m)
            random_ = rng.random
            birth = [o + int(random_() * n) for o, n in (span_offset[a] for a in columns[age_column])]
            labels = [[values[c][v] for v in columns[c]] for c in range(n_columns)]
            lines = []
            for i in range(m):
                cells = [labels[c][i] for c in range(n_columns - 1)]
                cells.append(place_codes[place[i]])
                cells.append(day_labels[birth[i]])
                cells.append(labels[n_columns - 1][i])
                lines.append(";".join(cells))
                key = 0
                for c in range(n_columns - 1):
                    key = key * radix[c] + columns[c][i]
                keys.append((key * radix[-2] + place[i]) * radix[-1] + birth[i])
            out.write("\n".join(lines) + "\n")
    distinct = len(set(keys))
    print(
        f"genCensus: {args.records} records, {len(place_codes)} places, {len(days)} days of birth, "
        f"{distinct} distinct quasi-identifier combinations ({distinct / args.records:.4f} per record)",
        file=sys.stderr,
    )


if __name__ == "__main__":
    main()
