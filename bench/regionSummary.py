#!/usr/bin/python3
"""Sums up bench/regionExact.py's lines: per k and region size, the regions
solved, the share improved, the mean and total gain, the solve times, and the
gain estimated for one disjoint pass over all groups (the mean gain per region
times the regions of the pass), against the whole loss.

  bench/regionSummary.py FILE...
"""
import collections
import json
import sys

import numpy as np


def main():
    heads, by = {}, collections.defaultdict(list)
    for path in sys.argv[1:]:
        for line in open(path):
            r = json.loads(line)
            if "size" in r:
                by[(r["k"], r["size"])].append(r)
            else:
                heads[r["k"]] = r
    print("| k | size | regions (of pass) | improved | proven optimal | mean gain | gain % of regions | at most (bound) | solve s median / p90 / max | est. pass gain (% of loss) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (k, size), rs in sorted(by.items()):
        gain = np.array([max(0.0, r["current"] - r["exact"]) if r["exact"] is not None else 0.0 for r in rs])
        cur = sum(r["current"] for r in rs)
        # The most a region could gain: down to the solver's bound, or to its optimum.
        most = sum(max(0.0, r["current"] - (r["exact"] if r["optimal"] else r["bound"])) for r in rs
                   if r["exact"] is not None or r["bound"] == r["bound"])
        t = np.array([r["seconds"] for r in rs])
        est = gain.mean() * rs[0]["regionsInPass"]
        print(f"| {k} | {size} | {len(rs)} ({rs[0]['regionsInPass']}) | {np.mean(gain > 1e-6):.0%} | "
              f"{np.mean([r['optimal'] for r in rs]):.0%} | {gain.mean():.2f} | {100 * gain.sum() / cur:.2f} % | "
              f"{100 * most / cur:.2f} % | "
              f"{np.median(t):.2f} / {np.percentile(t, 90):.2f} / {t.max():.1f} | "
              f"{est:.0f} ({100 * est / heads[k]['loss']:.2f} %) |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
