#!/usr/bin/env python3
"""Deterministic generator of small random valid anonymise cases.

    python3 gen.py --seed N --out DIR [--algorithm {random,hierarchical,progressive}]

Writes conf.txt, the tuple file, the value-count file and the hierarchy file
into DIR.  The same seed (and algorithm) always gives the same bytes.

Every case is valid: 2 to 6 attributes, the last one sensitive and coded
0/1 under a two-level hierarchy; every quasi-identifier has 2 to 4 levels,
level sizes that never grow, codes 0..m-1 at each level, one entry per value
below the top, each entry one level up, and a single top value 0.  Without
--algorithm the case satisfies the constraints of all three drivers.
"""

import argparse
import os
import random
import struct

ALPHAS = ['0.1', '0.2', '0.25', '0.3', '0.4', '0.5', '0.6', '0.7', '0.75',
          '0.8', '0.9', '1']


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def pick_size(rng):
    r = rng.random()
    if r < 0.25:
        return rng.randint(1, 5)
    if r < 0.65:
        return rng.randint(6, 25)
    return rng.randint(26, 60)


def pick_k(rng, n, algorithm):
    r = rng.random()
    if r < 0.12:
        return 1
    if r < 0.22:
        return n if n >= 1 else 1
    if r < 0.32 and algorithm not in (None, 'random'):
        return n + rng.randint(1, 4)
    hi = max(2, min(n, 8))
    return rng.randint(1, hi) if n >= 2 else 1


def build_hierarchy(rng, m0, levels):
    """Level sizes and, per level below the top, the map value -> parent."""
    sizes = [m0]
    for _ in range(1, levels - 1):
        sizes.append(rng.randint(1, sizes[-1]))
    sizes.append(1)
    maps = []
    for l in range(levels - 1):
        lower, upper = sizes[l], sizes[l + 1]
        if upper == 1:
            parent = [0] * lower
        elif rng.random() < 0.5:
            # contiguous blocks, the usual shape of a coded hierarchy
            cuts = sorted(rng.sample(range(1, lower), upper - 1))
            bounds = [0] + cuts + [lower]
            parent = [0] * lower
            for u in range(upper):
                for v in range(bounds[u], bounds[u + 1]):
                    parent[v] = u
        else:
            # surjective random map
            parent = list(range(upper)) + [rng.randrange(upper)
                                           for _ in range(lower - upper)]
            rng.shuffle(parent)
        maps.append(parent)
    return sizes, maps


def skewed_sampler(rng, m):
    """A skewed distribution over 0..m-1 (Zipf-like, random ranks)."""
    s = rng.uniform(0.6, 2.2)
    ranks = list(range(m))
    rng.shuffle(ranks)
    used = m if rng.random() < 0.6 else rng.randint(1, m)
    weights = [0.0] * m
    for v in range(m):
        if ranks[v] < used:
            weights[v] = 1.0 / (ranks[v] + 1) ** s
    vals = list(range(m))
    return lambda: rng.choices(vals, weights)[0]


def layout_numbers(rng, rows, style):
    """Formats rows of integers; style varies the line structure."""
    if style == 'lines':
        return ''.join(' '.join(map(str, r)) + '\n' for r in rows)
    flat = [x for r in rows for x in r]
    if style == 'oneline':
        return ' '.join(map(str, flat)) + '\n'
    # ragged: random breaks, tabs and blank lines, never splitting a number
    out = []
    for i, x in enumerate(flat):
        if i:
            r = rng.random()
            if r < 0.15:
                out.append('\n')
            elif r < 0.2:
                out.append('\n\n')
            elif r < 0.25:
                out.append(' \t ')
            else:
                out.append(' ')
        out.append(str(x))
    out.append('\n' if rng.random() < 0.8 else '\n\n')
    return ''.join(out)


def pick_style(rng):
    r = rng.random()
    if r < 0.7:
        return 'lines'
    if r < 0.85:
        return 'oneline'
    return 'ragged'


def make_case(seed, algorithm=None):
    rng = random.Random('anonymise-case-%d-%s' % (seed, algorithm or 'any'))
    n_attr = rng.randint(2, 6)
    nq = n_attr - 1
    # The hierarchical driver first generalises every value held by fewer
    # than k tuples; to leave it classes to cluster, most of its cases use
    # few, evenly spread values, so values are common but combinations rare.
    balanced = algorithm == 'hierarchical' and rng.random() < 0.7
    if balanced:
        n = rng.randint(15, 60)
        k = rng.choice([2, 2, 3, 3, 4, 5])
    else:
        n = pick_size(rng)
        k = pick_k(rng, n, algorithm)

    # quasi-identifier hierarchies; keep the radix product far below 2^31
    m0s, levels, sizes, maps = [], [], [], []
    for _ in range(nq):
        if balanced:
            m0 = rng.randint(2, max(2, min(6, n // (2 * k))))
        elif rng.random() < 0.85:
            m0 = rng.randint(2, 10)
        else:
            m0 = rng.randint(11, 20)
        lv = rng.randint(2, 4)
        sz, mp = build_hierarchy(rng, m0, lv)
        m0s.append(m0)
        levels.append(lv)
        sizes.append(sz)
        maps.append(mp)
    prod = 2
    for m in m0s:
        prod *= m
    assert prod < 2 ** 31

    # tuples: skewed values, with frequent copies of earlier tuples
    if balanced:
        samplers = [(lambda m=m: rng.randrange(m)) for m in m0s]
    else:
        samplers = [skewed_sampler(rng, m) for m in m0s]
    p_sen = rng.choice([0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.7, rng.random()])
    p_copy = rng.choice([0.0, 0.2, 0.4, 0.6])
    rows = []
    for _ in range(n):
        if rows and rng.random() < p_copy:
            qi = list(rng.choice(rows)[:nq])
            if rng.random() < 0.3:
                a = rng.randrange(nq)
                qi[a] = samplers[a]()
        else:
            qi = [samplers[a]() for a in range(nq)]
        rows.append(qi + [1 if rng.random() < p_sen else 0])

    # alpha: for progressive runs mostly one that the table passes
    n_sen = sum(r[-1] for r in rows)
    ratio = n_sen / n
    passing = [a for a in ALPHAS if ratio <= f32(float(a))]
    failing = [a for a in ALPHAS if ratio > f32(float(a))]
    if algorithm in (None, 'random', 'hierarchical'):
        alpha = rng.choice(passing if algorithm is None else ALPHAS)
    elif failing and rng.random() < 0.15:
        alpha = rng.choice(failing)
    else:
        # favour the tighter passing values, which make trunks and budgets bite
        alpha = rng.choice(passing[:3] if rng.random() < 0.6 else passing)

    # hierarchy file entries
    entries = []
    for a in range(nq):
        for l in range(levels[a] - 1):
            for v, p in enumerate(maps[a][l]):
                entries.append((a, l, v, l + 1, p))
    s_attr = n_attr - 1
    entries.append((s_attr, 0, 0, 1, 0))
    entries.append((s_attr, 0, 1, 1, 0))
    r = rng.random()
    if r < 0.4:
        rng.shuffle(entries)
    elif r < 0.6:
        entries.sort(key=lambda e: (e[1], e[0], e[2]))

    files = {}
    subdir = 'in/' if rng.random() < 0.15 else ''
    data_path = subdir + 'data.txt'
    value_path = subdir + 'noOfValue.txt'
    gen_path = subdir + 'gen.txt'
    out_path = 'output.txt'

    files[data_path] = layout_numbers(rng, rows, pick_style(rng))
    values = m0s + [2]
    vs = rng.random()
    if vs < 0.5:
        files[value_path] = ' '.join(map(str, values)) + '\n'
    elif vs < 0.9:
        files[value_path] = ''.join('%d\n' % v for v in values)
    else:
        files[value_path] = layout_numbers(rng, [values], 'ragged')

    level_counts = levels + [2]
    gs = rng.random()
    if gs < 0.7:
        gtext = ''.join('%d\n' % c for c in level_counts) + '\n'
        gtext += '%d\n' % len(entries)
        gtext += ''.join('%d %d %d %d %d\n' % e for e in entries)
    elif gs < 0.85:
        gtext = ''.join('%d\n' % c for c in level_counts)
        gtext += '%d\n' % len(entries)
        gtext += ''.join('%d %d %d %d %d\n' % e for e in entries)
    else:
        gtext = layout_numbers(rng, [level_counts, [len(entries)]] +
                               [list(e) for e in entries], 'ragged')
    files[gen_path] = gtext

    conf_fields = [str(k), str(n), str(n_attr), data_path, value_path,
                   gen_path, out_path, alpha, '1', str(s_attr)]
    cs = rng.random()
    if cs < 0.75:
        conf = ''.join(f + '\n' for f in conf_fields)
    elif cs < 0.9:
        conf = ' '.join(conf_fields) + '\n'
    else:
        parts = []
        for f in conf_fields:
            parts.append(f)
            parts.append(rng.choice(['\n', '\n\n', ' ', '\t', ' \n ']))
        conf = ''.join(parts)
    files['conf.txt'] = conf
    return files


def write_case(files, out):
    for rel, text in files.items():
        path = os.path.join(out, rel)
        d = os.path.dirname(path)
        if d:
            os.makedirs(d, exist_ok=True)
        with open(path, 'w', newline='') as fh:
            fh.write(text)


def main(argv=None):
    ap = argparse.ArgumentParser(description='Generate one random valid case.')
    ap.add_argument('--seed', type=int, required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--algorithm', choices=['random', 'hierarchical', 'progressive'])
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    write_case(make_case(args.seed, args.algorithm), args.out)
    return 0


if __name__ == '__main__':
    raise SystemExit(main())
