#!/usr/bin/env python3
"""Runs the tool and the reference oracle on generated cases and compares them.

    python3 differential.py --binary PATH --algorithm NAME [--first N] [--count N]

For every seed it generates a case with gen.py, runs both programs in copies
of the case directory and compares the exit status, standard output and
debug.txt byte for byte, with the two CPU-time figures masked. Prints the
first difference and exits 1 when any case differs.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TIMES = re.compile(rb'(User time|System time) : [0-9.]+ seconds')


def run(command, cwd):
    p = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    debug = os.path.join(cwd, 'debug.txt')
    log = open(debug, 'rb').read() if os.path.exists(debug) else None
    mask = lambda b: None if b is None else TIMES.sub(rb'\1 : X seconds', b)
    return p.returncode, mask(p.stdout), mask(log)


def first_difference(a, b):
    a = (a or b'').decode(errors='replace').splitlines()
    b = (b or b'').decode(errors='replace').splitlines()
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else '<end>'
        y = b[i] if i < len(b) else '<end>'
        if x != y:
            return 'line %d:\n  tool:   %s\n  oracle: %s' % (i + 1, x, y)
    return 'same lines, different bytes'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--algorithm', required=True, choices=['random', 'hierarchical', 'progressive'])
    parser.add_argument('--first', type=int, default=0)
    parser.add_argument('--count', type=int, default=100)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)

    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for seed in range(args.first, args.first + args.count):
            case = os.path.join(scratch, 'case')
            shutil.rmtree(case, ignore_errors=True)
            subprocess.run([sys.executable, os.path.join(HERE, 'gen.py'), '--seed', str(seed), '--out', case,
                            '--algorithm', args.algorithm], check=True)
            tool_dir = os.path.join(scratch, 'tool')
            oracle_dir = os.path.join(scratch, 'oracle')
            for d in (tool_dir, oracle_dir):
                shutil.rmtree(d, ignore_errors=True)
                shutil.copytree(case, d)
            tool = run([args.binary, '--algorithm', args.algorithm], tool_dir)
            oracle = run([sys.executable, os.path.join(HERE, 'oracle.py'), '--algorithm', args.algorithm],
                         oracle_dir)
            for what, i in (('exit status', 0), ('standard output', 1), ('debug.txt', 2)):
                if tool[i] != oracle[i]:
                    failures += 1
                    detail = ('tool %r, oracle %r' % (tool[i], oracle[i]) if i == 0
                              else first_difference(tool[i], oracle[i]))
                    print('seed %d (%s): %s differs: %s' % (seed, args.algorithm, what, detail))
                    break
            if failures >= 5:
                break
    if failures:
        return 1
    print('%d %s cases agree' % (args.count, args.algorithm))
    return 0


if __name__ == '__main__':
    sys.exit(main())
