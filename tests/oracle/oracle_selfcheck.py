#!/usr/bin/env python3
"""Self-checks of oracle.py against hand-worked examples.

    python3 oracle_selfcheck.py

Plain asserts; prints "oracle self-check passed" and exits 0 when all hold.
"""

import contextlib
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import oracle as O  # noqa: E402


# ---------------------------------------------------------------------------
# helpers
# ---------------------------------------------------------------------------

def sort_pair(keys, index=None):
    keys = list(keys)
    index = list(range(len(keys))) if index is None else list(index)
    O.quicksort_i(index, keys, 0, len(keys) - 1)
    return keys, index


def config(k=2, n_attr=2, alpha=0.5, sen=None, n_tuple=0):
    c = O.Config()
    c.k = k
    c.noOfTuple = n_tuple
    c.noOfAttr = n_attr
    c.dataFile = c.noOfValueFile = c.genFile = c.outputFile = ''
    c.alpha = alpha
    c.noOfSenAttr = 1
    c.senAttr = [n_attr - 1 if sen is None else sen]
    return c


def three_level():
    """0,1 -> 10; 2,3 -> 11 at level 1; 10,11 -> 20 at level 2."""
    t = O.AllTable(3)
    for v, p in ((0, 10), (1, 10), (2, 11), (3, 11)):
        t.insert(0, v, 1, p)
    t.insert(1, 10, 2, 20)
    t.insert(1, 11, 2, 20)
    return t


def sens_table():
    t = O.AllTable(2)
    t.insert(0, 0, 1, 0)
    t.insert(0, 1, 1, 0)
    return t


def eq(value, members, sen, ident):
    t = O.EqTuple()
    t.value = list(value)
    t.member = list(members)
    t.sen = list(sen)
    t.noOfMem = len(members)
    t.noOfSen = sum(1 for f in sen if f == 1)
    t.id = ident
    return t


def dataset(noOfValue, rows):
    ds = O.DataSet()
    ds.noOfTuple = len(rows)
    ds.noOfAttr = len(noOfValue)
    ds.noOfValue = list(noOfValue)
    ds.tuple = [[(v, 0) for v in r] for r in rows]
    return ds


class Sink(O.Streams):
    """Streams that keep the log in memory."""

    def __init__(self):
        O.Streams.__init__(self)
        self.logged = []

    def log(self, s):
        self.logged.append(s)


@contextlib.contextmanager
def case_dir(files):
    """Writes a case into a temporary directory and works there while open."""
    d = tempfile.mkdtemp(prefix='oracle-check-')
    cwd = os.getcwd()
    try:
        for name, text in files.items():
            with open(os.path.join(d, name), 'w') as fh:
                fh.write(text)
        os.chdir(d)
        yield
    finally:
        os.chdir(cwd)
        shutil.rmtree(d)


def run_case(files, algorithm):
    """Runs the oracle on a case in a temporary directory."""
    with case_dir(files):
        out, status = O.run(algorithm)
        debug = None
        if os.path.exists('debug.txt'):
            with open('debug.txt') as fh:
                debug = fh.read()
        return out, status, debug


# ---------------------------------------------------------------------------
# index sort
# ---------------------------------------------------------------------------

def check_sort():
    assert sort_pair([2, 1, 0, 3, 4, 5]) == ([5, 4, 3, 2, 1, 0], [5, 4, 3, 0, 1, 2])
    assert sort_pair([1, 2, 3]) == ([3, 2, 1], [2, 1, 0])
    assert sort_pair([3, 2, 1]) == ([3, 2, 1], [0, 1, 2])
    assert sort_pair([7, 7])[1] == [1, 0]
    assert sort_pair([4, 4, 4, 4])[1] == [2, 3, 0, 1]
    assert sort_pair([4, 4, 4])[1] == [1, 2, 0]
    assert sort_pair([2, 2, 1, 1])[1] == [1, 0, 3, 2]
    assert sort_pair([1, 1, 0, 0, 1, 0]) == ([1, 1, 1, 0, 0, 0], [1, 4, 0, 5, 2, 3])
    assert sort_pair([-1, 0]) == ([0, -1], [1, 0])
    assert sort_pair([9]) == ([9], [0])
    assert sort_pair([]) == ([], [])
    # an ordered input of a few thousand keys must not exhaust the stack
    n = 3000
    keys, index = sort_pair(list(range(n)))
    assert keys == list(range(n - 1, -1, -1))
    assert sorted(index) == list(range(n))


# ---------------------------------------------------------------------------
# summary, initial classes, list moves
# ---------------------------------------------------------------------------

SIX = [(0, 1, 0), (2, 0, 1), (0, 1, 1), (2, 0, 1), (1, 1, 0), (0, 1, 0)]


def check_summary_and_classes():
    ds = dataset([3, 2, 2], SIX)
    keys = [O.radix_key(t, [0, 1, 2], ds.noOfValue) for t in ds.tuple]
    assert keys == [2, 9, 3, 9, 6, 2]
    summary = O.create_summary(ds)
    got = [([c[0] for c in g.value], g.member) for g in summary]
    assert got == [([2, 0, 1], [1, 3]), ([1, 1, 0], [4]),
                   ([0, 1, 1], [2]), ([0, 1, 0], [5, 0])], got

    cfg = config(k=2, n_attr=3, sen=2)
    pro = O.generate_equivalence_class(ds, summary, cfg)
    got = [([c[0] for c in t.value], t.member, t.sen, t.noOfSen, t.id) for t in pro]
    assert got == [([2, 0, 1], [1, 3], [1, 1], 2, 0),
                   ([1, 1, 0], [4], [0], 0, 1),
                   ([0, 1, 1], [2, 5, 0], [1, 0, 0], 1, 2)], got

    final = []
    O.move_satisfied(pro, final, 2)
    assert [t.id for t in pro] == [1] and [t.id for t in final] == [0, 2]

    # four identical tuples: members 2 3 0 1, value copied from tuple 2
    ds4 = dataset([3, 2], [(1, 0)] * 4)
    ds4.tuple[2] = [(1, 0), (0, 0)]
    s4 = O.create_summary(ds4)
    assert len(s4) == 1 and s4[0].member == [2, 3, 0, 1]
    assert s4[0].value is not ds4.tuple[2] and s4[0].value == ds4.tuple[2]

    # a sensitive value other than 1 does not count as sensitive
    ds2 = dataset([2, 3], [(0, 2), (0, 1)])
    p2 = O.generate_equivalence_class(ds2, O.create_summary(ds2), config(n_attr=2))
    assert len(p2) == 1 and p2[0].noOfSen == 1
    assert sorted(zip(p2[0].member, p2[0].sen)) == [(0, 0), (1, 1)]

    # data-set alpha test: tuples whose sensitive value is 1, over all tuples
    ds_q = dataset([2, 2], [(0, 1), (0, 0), (1, 0), (1, 0)])
    assert O.is_alpha_k_anonymity(ds_q, config(alpha=0.25)) == 1
    assert O.is_alpha_k_anonymity(ds_q, config(alpha=O.read_float32('0.2'))) == 0
    ds_7 = dataset([2, 2], [(0, 1)] * 7 + [(0, 0)] * 3)
    assert O.is_alpha_k_anonymity(ds_7, config(alpha=O.read_float32('0.7'))) == 0
    assert O.is_alpha_k_anonymity(ds_7, config(alpha=O.read_float32('0.75'))) == 1

    # record copies share arrays but not counts
    a = eq([(1, 0), (0, 0)], [3], [0], 4)
    lst = []
    O.insert_eq_tuple(lst, a)
    a.noOfMem = 0
    a.value[0] = (5, 1)
    assert lst[0].noOfMem == 1 and lst[0].value[0] == (5, 1)
    assert O.find_eq_tuple_index(4, lst) == 0 and O.find_eq_tuple_index(4, []) == -1

    # 32-bit wrap-around of the mixed-radix key
    assert O.radix_key([(2 ** 15, 0), (0, 0)], [0, 1], [2 ** 16, 2 ** 16]) == -2 ** 31


# ---------------------------------------------------------------------------
# input readers and hierarchy
# ---------------------------------------------------------------------------

def check_readers():
    assert O.read_float32('0.5') == 0.5
    assert O.read_float32('0.1') == 0.10000000149011612
    assert O.read_float32('0.7') == 0.69999998807907104
    assert O.read_float32('0.2') == 0.20000000298023224

    t = O.AllTable(3)
    t.insert(0, 5, 1, 2)
    assert O.generalize_dimension((5, 0), t.lookup[0]) == (2, 1)
    assert O.generalize_dimension((6, 0), t.lookup[0]) == (6, 0)
    t2 = O.AllTable(3)
    t2.insert(0, 5, 2, 9)
    t2.insert(0, 5, 1, 1)
    assert O.generalize_dimension((5, 0), t2.lookup[0]) == (9, 2)

    files = {
        'conf.txt': '2 2 3\nd.txt v.txt\n\ng.txt out.txt 0.5 1\n2\n',
        'd.txt': '5 1 0 7 2 1',
        'v.txt': '8\n3\n2\n',
        'g.txt': '2 2 2 0\n',
    }
    with case_dir(files):
        c = O.read_config()
        assert (c.k, c.noOfTuple, c.noOfAttr) == (2, 2, 3)
        assert (c.dataFile, c.noOfValueFile, c.genFile, c.outputFile) == \
            ('d.txt', 'v.txt', 'g.txt', 'out.txt')
        assert c.alpha == 0.5 and c.senAttr == [2]
        ds = O.read_data(c)
        assert ds.tuple == [[(5, 0), (1, 0), (0, 0)], [(7, 0), (2, 0), (1, 0)]]
        assert ds.noOfValue == [8, 3, 2]
        g = O.read_gen(c)
        assert [x.noOfLevel for x in g] == [2, 2, 2]

    base = {'conf.txt': '1\n1\n2\nd.txt\nv.txt\ng.txt\no.txt\n0.5\n1\n1\n',
            'd.txt': '0 0\n', 'v.txt': '1 2\n'}
    out, status, debug = run_case(dict(base, **{'g.txt': '2\n2\n\n1\n1 2 7 2 3\n'}),
                                  'random')
    assert status == 1 and debug is None
    assert out == ('Bottom level should be smaller than top level!\n'
                   'Now, the bottom level is 2 and the top level is 2 for attribute 1.\n')
    out, status, _ = run_case(dict(base, **{'g.txt': '3\n2\n1\n0 0 4 3 1\n'}), 'random')
    assert status == 1
    assert out == ('Top level should be smaller than the no. of levels!\n'
                   'Now, the top level is 3 and the no. of levels is 3 for attribute 0.\n')
    out, status, _ = run_case(dict(base, **{'g.txt': '2\n2\n1\n2 0 0 1 0\n'}), 'random')
    assert status == 1
    assert out == ("The attribute no. should be smaller than the no. of attributes!\n"
                   "Now, the attribute no. is 2 and the no. of attributes is 2.\n")
    missing = dict(base)
    del missing['d.txt']
    del missing['v.txt']
    out, status, debug = run_case(dict(missing, **{'g.txt': '2 2 0'}), 'random')
    assert (out, status, debug) == ('File d.txt does not exist!\n', 1, None)


# ---------------------------------------------------------------------------
# information loss
# ---------------------------------------------------------------------------

def check_loss():
    assert O.distance_measure(0, 4) == O.f32(1 / 3)
    assert O.distance_measure(1, 4) == 0.5 and O.distance_measure(2, 4) == 1.0
    assert O.distance_measure_total(3) == 1.5
    assert O.distance_measure_total(4) == 1.8333333730697632
    assert O.distance_measure_total(1) == 0.0

    t = three_level()
    third = O.f32(0.5 / 1.5)
    assert O.distance_between_dimension(t, (0, 0), (1, 0)) == (third, third, (10, 1))
    assert O.distance_between_dimension(t, (0, 0), (2, 0))[:2] == (1.0, 1.0)
    r = O.distance_between_dimension(t, (0, 0), (11, 1))
    assert r[:2] == (1.0, O.f32(1.0 / 1.5)) and r[2] == (20, 2)
    assert O.distance_between_dimension(t, (20, 2), (0, 0))[:2] == (0.0, 1.0)
    assert O.distance_between_dimension(t, (3, 0), (3, 0)) == (0.0, 0.0, (3, 0))

    gen = [t, sens_table()]
    A = eq([(0, 0), (0, 0)], [0], [0], 0)
    B = eq([(11, 1), (0, 0)], [1, 2, 3], [0, 0, 0], 1)
    assert O.class_distance(config(k=3), gen, A, B) == 3.0
    assert O.class_distance(config(k=2), gen, A, B) == O.f32(1 + O.f32(2 / 3))
    assert '%.7f' % O.class_distance(config(k=2), gen, A, B) == '1.6666667'
    assert O.class_distance(config(k=3), gen, B, A) == 3.0
    assert O.class_distance(config(k=2), gen, B, A) == O.f32(1 + O.f32(2 / 3))
    # two classes of 2 with k = 2: the first class's weight becomes 0
    C = eq([(0, 0), (0, 0)], [4, 5], [0, 0], 2)
    D = eq([(11, 1), (0, 0)], [6, 7], [0, 0], 3)
    assert O.class_distance(config(k=2), gen, C, D) == O.f32(2 * O.f32(2 / 3))

    # merge keeps the first operand's id and puts (0, 0) in the sensitive cell
    MA = eq([(0, 0), (1, 0)], [7], [1], 5)
    MB = eq([(1, 0), (0, 0)], [3, 4], [0, 0], 2)
    M = O.merge_two(2, gen, MA, MB)
    assert (M.id, M.member, M.sen, M.noOfSen, M.noOfMem) == (5, [7, 3, 4], [1, 0, 0], 1, 3)
    assert M.value == [(10, 1), (0, 0)]

    # distortion
    fin = [eq([(10, 1), (0, 0)], [0, 1, 2], [0, 0, 0], 0)]
    assert O.calculate_distortion(fin, config(n_attr=2), gen) == 1.0
    four = O.AllTable(4)
    fin4 = [eq([(0, 3), (0, 0)], [0, 1, 2], [0, 0, 0], 0)]
    d4 = O.calculate_distortion(fin4, config(n_attr=2), [four, sens_table()])
    assert 2.9999999 < d4 < 3.0 and '%.4f' % d4 == '3.0000'
    assert O.calculate_distortion([], config(), gen) == 0.0


# ---------------------------------------------------------------------------
# random clustering helpers
# ---------------------------------------------------------------------------

def check_random_helpers():
    B = eq([(0, 0), (0, 0)], [1, 2, 3, 4, 5], [1, 0, 1, 0, 0], 9)
    assert O.split_eq_tuple(B, 5, 2) is None and B.noOfMem == 5
    Q = O.split_eq_tuple(B, 2, 2)
    assert (Q.member, Q.sen, Q.noOfSen, Q.id) == ([1, 2], [1, 0], 1, 9)
    assert (B.member, B.sen, B.noOfSen, B.noOfMem) == ([3, 4, 5], [1, 0, 0], 1, 3)

    A = eq([(0, 0), (1, 0), (2, 1), (0, 0)], [0], [0], 0)
    C = eq([(0, 0), (1, 1), (2, 0), (1, 0)], [1], [1], 1)
    assert O.attribute_list(4, A, C) == [1, 2]

    # a class of 1 beside a finished class of 5, k = 3: split, not merge
    t = three_level()
    gen = [t, sens_table()]
    cfg = config(k=3)
    pro = [eq([(0, 0), (0, 0)], [0], [0], 0)]
    final = [eq([(1, 0), (0, 0)], [1, 2, 3, 4, 5], [0] * 5, 1)]
    st = Sink()
    O.random_generalization(st, gen, cfg, pro, final)
    assert pro == [] and st.logged == [O.MERGE_LINE % (0, 1)]
    assert [(x.id, x.member) for x in final] == [(0, [0, 1, 2]), (1, [3, 4, 5])]
    assert final[0].value[0] == (10, 1) and final[1].value[0] == (1, 0)


# ---------------------------------------------------------------------------
# pair-distance index and hierarchical pieces
# ---------------------------------------------------------------------------

def check_index():
    x = eq([(0, 0)], [0], [0], 7)
    y = eq([(0, 0)], [1], [0], 3)
    e = O.PairIndex.new_entry(1.0, x, y)
    assert e.eqTuple1 is y and e.eqTuple2 is x
    z = eq([(0, 0)], [2], [0], 7)
    e = O.PairIndex.new_entry(1.0, x, z)
    assert e.eqTuple1 is z

    idx = O.PairIndex()
    cls = [eq([(0, 0)], [i], [0], i) for i in range(5)]
    for d, a, b in ((19.99, 0, 1), (5.0, 0, 2), (4.5, 1, 2), (4.5, 3, 4), (1.0, 2, 3)):
        idx.file(O.PairIndex.new_entry(O.f32(d), cls[a], cls[b]))
    assert [len(s) for s in idx.slots] == [3, 1, 0, 1]
    assert idx.find(1, 0).dist == O.f32(19.99) and idx.find(4, 3) is idx.find(3, 4)
    assert idx.find(0, 4) is None
    # removal keeps the order of the rest of the slot
    idx.remove(idx.find(1, 2))
    assert [(p.eqTuple1.id, p.eqTuple2.id) for p in idx.slots[0]] == [(3, 4), (2, 3)]
    assert idx.min_dist_of(3, cls, []) == 1.0 and idx.min_dist_of(1, cls, []) == O.f32(19.99)
    assert idx.min_dist_of(9, cls, []) == -1.0


def check_hierarchical_pieces():
    # closest-pair tie-breaks: fewer differing attributes, then smaller weight
    a0 = O.AllTable(2)
    for v in range(4):
        a0.insert(0, v, 1, 0)
    a1 = O.AllTable(2)
    for v in range(2):
        a1.insert(0, v, 1, 0)
    gen = [a0, a1, sens_table()]
    base = eq([(0, 0), (0, 0), (0, 0)], [0], [0], 0)
    two = eq([(1, 0), (1, 0), (0, 0)], [1], [0], 1)
    only1 = eq([(0, 0), (1, 0), (0, 0)], [2], [0], 2)
    only0 = eq([(1, 0), (0, 0), (0, 0)], [3], [0], 3)
    idx = O.PairIndex()
    for other in (two, only0, only1):
        idx.file(O.PairIndex.new_entry(2.0, base, other))
    best = idx.closest_entry(gen, 3)
    assert best.eqTuple2 is only1      # one attribute, level-0 table of 2 entries

    # suppression raises to the top level, one table at a time
    t = three_level()
    c = eq([(2, 0), (1, 0)], [0], [1], 0)
    O.suppress_eq_tuple(c, [t, sens_table()], 2)
    assert c.value == [(20, 2), (1, 0)]

    # pre-generalisation
    four_vals = O.AllTable(2)
    for v in range(3):
        four_vals.insert(0, v, 1, 0)
    pair = O.AllTable(2)
    for v in range(2):
        pair.insert(0, v, 1, 0)
    gen = [four_vals, pair, sens_table()]
    rows = [(0, 0, 0), (0, 0, 1), (1, 1, 0), (2, 1, 0)]
    ds = dataset([3, 2, 2], rows)
    O.prep_process_dataset(ds, 1, gen)
    assert all(c[1] == 0 for t in ds.tuple for c in t)
    ds = dataset([3, 2, 2], rows)
    O.prep_process_dataset(ds, 2, gen)
    assert [t[0] for t in ds.tuple] == [(0, 1)] * 4
    assert [t[1] for t in ds.tuple] == [(0, 0), (0, 0), (1, 0), (1, 0)]
    assert [t[2] for t in ds.tuple] == [(0, 0), (1, 0), (0, 0), (0, 0)]


# ---------------------------------------------------------------------------
# progressive pieces
# ---------------------------------------------------------------------------

def check_progressive_pieces():
    assert O.ceiling(2.0) == 2 and O.ceiling(2.5) == 3 and O.ceiling(0.0) == 0
    assert O.ceiling(-1.5) == 0

    cfg = config(k=2, alpha=0.5)
    t = eq([(0, 0), (0, 0)], [10, 11, 12, 13, 14], [0, 1, 0, 1, 0], 6)
    assert O.is_potential_trunk(t, cfg) == 1
    trunk = O.split_trunk(t, cfg)
    assert (trunk.member, trunk.sen, trunk.noOfSen, trunk.id) == ([11, 13, 10], [1, 1, 0], 2, 6)
    assert (t.member, t.sen, t.noOfSen, t.noOfMem) == ([12, 14], [0, 0], 0, 2)
    assert trunk.value == t.value and trunk.value is not t.value
    assert [O.trunk_size(s, 100, 0.5) for s in (1, 2, 3)] == [1, 3, 5]

    a02 = O.read_float32('0.2')
    assert O.trunk_size(2, 100, a02) == 5 and O.trunk_size(2, 100, 0.2) == 6
    assert O.ceiling(5 * a02) == 2
    c8 = eq([(0, 0)] * 2, list(range(8)), [1, 1, 1, 0, 0, 0, 0, 0], 0)
    assert O.is_potential_trunk(c8, config(k=6, alpha=0.5)) == 1
    assert O.split_trunk(c8, config(k=6, alpha=0.5)).noOfMem == 5
    assert O.is_potential_trunk(eq([(0, 0)] * 2, [0, 1, 2], [0, 0, 0], 0), cfg) == 0
    full = eq([(0, 0)] * 2, [0, 1], [1, 1], 0)
    assert O.is_potential_trunk(full, config(k=2, alpha=1.0)) == 1
    O.split_trunk(full, config(k=2, alpha=1.0))
    assert full.noOfMem == 0 and full.member == []
    assert O.is_potential_trunk(eq([(0, 0)] * 2, [0, 1, 2], [1, 1, 1], 0), cfg) == 0

    # removal budget
    pro = [eq([(0, 0)] * 2, list(range(20)), [1, 1, 1] + [0] * 17, 0)]
    assert O.greatest_poss_removal_count(pro, config(alpha=0.25)) == 8
    pro = [eq([(0, 0)] * 2, list(range(5)), [1, 1, 1, 0, 0], 0)]
    assert O.greatest_poss_removal_count(pro, config(alpha=0.5)) == 0

    # stubs of 2 and 3 members, budget 4, finalBase 4, trunkIndex 1 and 3
    final = [eq([(0, 0)] * 2, [100 + i], [1], 50 + i) for i in range(6)]
    pro = [eq([(0, 0)] * 2, [0], [0], 0), eq([(0, 0)] * 2, [1, 2], [0, 0], 1),
           eq([(0, 0)] * 2, [3], [0], 2), eq([(0, 0)] * 2, [4, 5, 6], [0, 0, 0], 3)]
    O.remove_greatest_poss_tuples(pro, config(k=1, alpha=0.5), final, [1, 3], 4, 4)
    assert final[4].member == [104, 1, 2] and final[5].member == [105, 4, 5]
    assert final[4].noOfSen == 1 and len(final) == 6
    assert [(c.id, c.member) for c in pro] == [(0, [0]), (2, [3]), (3, [6])]

    # further removal: A whole, B passed over, first 6 of C
    final = []
    A = eq([(1, 0)] * 2, [0, 1, 2, 3], [1, 0, 0, 0], 0)
    B = eq([(2, 0)] * 2, [4, 5], [0, 0], 1)
    C = eq([(3, 0)] * 2, list(range(6, 14)), [0, 0, 0, 0, 0, 0, 0, 1], 2)
    pro = [A, B, C]
    O.further_removal(final, pro, config(k=3, alpha=0.5), [0, 0, 0], 10)
    assert [(c.id, c.member, c.noOfSen) for c in final] == \
        [(0, [0, 1, 2, 3], 1), (2, [6, 7, 8, 9, 10, 11], 0)]
    assert (C.noOfMem, C.member, C.noOfSen) == (2, [12, 13], 1) and A.noOfMem == 0
    assert final[1].value is not C.value
    final = []
    pro = [eq([(3, 0)] * 2, list(range(8)), [0] * 8, 0)]
    O.further_removal(final, pro, config(k=3, alpha=0.5), [0], 2)
    assert final == [] and pro[0].noOfMem == 8

    # entropy and the choice of attribute
    ds = dataset([3, 3, 2], [])
    lst = [eq([(1, 0), (0, 0), (0, 0)], [0, 1, 2], [0, 0, 0], 0),
           eq([(2, 0), (0, 0), (1, 0)], [3], [1], 1)]
    ent = O.entropy_list(lst, ds, config(n_attr=3))
    assert '%.6f' % ent[0] == '0.562335' and ent[1] == 0.0
    assert O.choose_best_attribute(lst, ds, config(n_attr=3)) == 0
    lst2 = [eq([(0, 0), (0, 0), (0, 0)], [0], [0], 0), eq([(0, 0), (0, 0), (1, 0)], [1], [1], 1)]
    assert O.choose_best_attribute(lst2, ds, config(n_attr=3)) == 0
    lst3 = [eq([(0, 0), (0, 0), (0, 0)], [0], [0], 0), eq([(0, 0), (1, 0), (1, 0)], [1], [1], 1)]
    assert O.choose_best_attribute(lst3, ds, config(n_attr=3)) == 1

    # merging classes with equal keys
    ds = dataset([9, 2], [])
    lst = [eq([(5, 0), (0, 0)], [0], [0], 0), eq([(5, 0), (1, 0)], [1], [1], 1)]
    O.merge_eq_class(lst, ds, config(n_attr=2))
    assert len(lst) == 1 and lst[0].member == [1, 0] and lst[0].value == [(5, 0), (1, 0)]
    assert lst[0].id == 1 and lst[0].noOfSen == 1
    lst = [eq([(5, 0), (0, 0)], [0], [0], 0), eq([(7, 0), (0, 0)], [1], [0], 1),
           eq([(5, 0), (0, 0)], [2], [0], 2)]
    O.merge_eq_class(lst, ds, config(n_attr=2))
    assert [c.member for c in lst] == [[1], [2, 0]]

    # generalisation uses the level table of the first class for all classes
    t = O.AllTable(3)
    t.insert(0, 0, 2, 0)
    t.insert(0, 1, 1, 0)
    t.insert(1, 0, 2, 0)
    lst = [eq([(0, 0), (0, 0)], [0], [0], 0), eq([(1, 0), (0, 0)], [1], [0], 1)]
    O.generalize_eq_class(lst, 0, [t, sens_table()])
    assert [c.value[0] for c in lst] == [(0, 2), (0, 1)]
    O.generalize_eq_class(lst, 0, [t, sens_table()])   # level 2 table is empty
    assert [c.value[0] for c in lst] == [(0, 2), (0, 1)]


# ---------------------------------------------------------------------------
# whole runs
# ---------------------------------------------------------------------------

REPORT_OUT = ('Calculating the distortion...\nDistortion: %s\n'
              'User time : 0.000000 seconds\nSystem time : 0.000000 seconds\n\n')
REPORT_LOG = ('Calculating the distortion...\nDistortion: %s\nExecution Time\n'
              '--------------\nUser time : 0.000000 seconds\n'
              'System time : 0.000000 seconds\n\n')


def case(k, rows, alpha='0.5'):
    n_attr = len(rows[0])
    levels = '2\n' * n_attr
    entries = []
    for a in range(n_attr - 1):
        for v in range(2):
            entries.append('%d 0 %d 1 0' % (a, v))
    entries += ['%d 0 0 1 0' % (n_attr - 1), '%d 0 1 1 0' % (n_attr - 1)]
    return {
        'conf.txt': '%d\n%d\n%d\nd.txt\nv.txt\ng.txt\no.txt\n%s\n1\n%d\n'
                    % (k, len(rows), n_attr, alpha, n_attr - 1),
        'd.txt': ''.join(' '.join(map(str, r)) + '\n' for r in rows),
        'v.txt': ' '.join(['2'] * n_attr) + '\n',
        'g.txt': levels + '\n%d\n' % len(entries) + '\n'.join(entries) + '\n',
    }


def check_runs():
    rows = [(0, 0, 1), (0, 0, 0), (1, 1, 0), (1, 1, 1)]
    out, status, debug = run_case(case(2, rows), 'random')
    assert status == 0
    assert out == ('Random Algorithm....\nCreating Summary....\n'
                   '############## Summary ##################\nStarting.....\n'
                   + REPORT_OUT % '0.0000')
    assert debug == ('############## Summary ##################\nStarting.....\n'
                     + REPORT_LOG % '0.0000')

    out, status, debug = run_case(case(2, rows), 'hierarchical')
    assert status == 0
    line = 'Calculating the pair distsance with suppression (final:2, proc:0).....\n'
    assert out == ('Preprocessing....\nCreating Summary....\n' + line +
                   'Starting.....\n' + REPORT_OUT % '0.0000')
    assert debug == line + 'Starting.....\n' + REPORT_LOG % '0.0000'

    # one class in process, nothing else: iteration 1 suppresses it
    out, status, debug = run_case(case(3, [(0, 1, 0), (0, 1, 1)]), 'hierarchical')
    assert status == 0
    assert 'Iteration no 1\n' in out and 'Iteration no 2\n' not in out
    assert 'proc:1' in out and 'Merging' not in out
    assert out.endswith(REPORT_OUT % '4.0000')

    # progressive: a single initial class moves whole in one iteration
    out, status, debug = run_case(case(5, [(1, 0, 0), (1, 0, 1), (1, 0, 0)]),
                                  'progressive')
    assert status == 0
    assert out.count('Iteration 1.....\n') == 2 and 'Best Attribute' not in out
    assert 'Iteration 2' not in out and out.endswith(REPORT_OUT % '0.0000')
    assert debug.startswith('Starting.....\nIteration 1.....\n')

    # progressive refusal: message only, debug.txt created empty, status 1
    out, status, debug = run_case(case(2, [(0, 0, 1), (1, 0, 1), (1, 1, 0)]),
                                  'progressive')
    assert (out, status, debug) == (
        'This data set cannot satisfy the alpha K anonymity!\n', 1, '')


def main():
    check_sort()
    check_summary_and_classes()
    check_readers()
    check_loss()
    check_random_helpers()
    check_index()
    check_hierarchical_pieces()
    check_progressive_pieces()
    check_runs()
    print('oracle self-check passed')
    return 0


if __name__ == '__main__':
    raise SystemExit(main())
