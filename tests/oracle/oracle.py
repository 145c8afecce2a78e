#!/usr/bin/env python3
"""Reference model of the anonymise tool, written for clarity rather than speed.

Run it in a directory that holds conf.txt and the files conf.txt names:

    python3 oracle.py --algorithm {random,hierarchical,progressive}

It writes to standard output and to debug.txt exactly what the tool writes,
with both CPU times printed as 0.000000, and exits 0 after a completed run
and 1 after any reported error.

Standard library only.  Every single-precision step is rounded through
struct 'f'; the random driver draws from the C library's unseeded rand().
"""

import argparse
import ctypes
import math
import struct
import sys

# ---------------------------------------------------------------------------
# Numeric helpers
# ---------------------------------------------------------------------------

_F32 = struct.Struct('f')


def f32(x):
    """Round a Python float (double) to the nearest single-precision value."""
    return _F32.unpack(_F32.pack(x))[0]


def i32(x):
    """Wrap an integer to a signed 32-bit value."""
    x &= 0xFFFFFFFF
    return x - 0x100000000 if x & 0x80000000 else x


def trunc_i32(x):
    """C conversion of a double to int (truncation toward zero)."""
    return int(x)


_libc = None


def libc():
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL('libc.so.6')
        _libc.rand.restype = ctypes.c_int
        _libc.rand.argtypes = []
        _libc.srand.restype = None
        _libc.srand.argtypes = [ctypes.c_uint]
        _libc.strtof.restype = ctypes.c_float
        _libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    return _libc


def c_rand():
    return libc().rand()


def read_float32(token):
    """What scanf("%f") stores for a decimal token, widened to double."""
    return float(libc().strtof(token.encode('ascii'), None))


class Fatal(Exception):
    """A reported error: the message goes to stdout, the process exits 1."""

    def __init__(self, message):
        Exception.__init__(self, message)
        self.message = message


class HierarchyError(Exception):
    """Raised when a raise step cannot make progress (incomplete hierarchy)."""


# ---------------------------------------------------------------------------
# Output streams
# ---------------------------------------------------------------------------

class Streams:
    def __init__(self):
        self.out = []
        self.debug = None

    def stdout(self, s):
        self.out.append(s)

    def log(self, s):
        self.debug.write(s)

    def both_log_first(self, s):
        self.log(s)
        self.stdout(s)

    def both_stdout_first(self, s):
        self.stdout(s)
        self.log(s)

    def open_debug(self):
        self.debug = open('debug.txt', 'w', newline='')

    def close_debug(self):
        if self.debug is not None:
            self.debug.close()
            self.debug = None

    def stdout_text(self):
        return ''.join(self.out)


# ---------------------------------------------------------------------------
# Input readers
# ---------------------------------------------------------------------------

class Config:
    __slots__ = ('k', 'noOfTuple', 'noOfAttr', 'dataFile', 'noOfValueFile',
                 'genFile', 'outputFile', 'alpha', 'noOfSenAttr', 'senAttr')


def _read_tokens(path):
    try:
        with open(path, 'r') as fh:
            return fh.read().split()
    except OSError:
        raise Fatal('File %s does not exist!\n' % path)


def read_config(path='conf.txt'):
    tok = iter(_read_tokens(path))
    c = Config()
    c.k = int(next(tok))
    c.noOfTuple = int(next(tok))
    c.noOfAttr = int(next(tok))
    c.dataFile = next(tok)
    c.noOfValueFile = next(tok)
    c.genFile = next(tok)
    c.outputFile = next(tok)
    c.alpha = read_float32(next(tok))
    c.noOfSenAttr = int(next(tok))
    c.senAttr = [int(next(tok)) for _ in range(c.noOfSenAttr)]
    return c


class DataSet:
    __slots__ = ('noOfTuple', 'noOfAttr', 'noOfValue', 'tuple')


def read_data(config):
    data_tokens = _read_tokens(config.dataFile)
    value_tokens = _read_tokens(config.noOfValueFile)
    ds = DataSet()
    ds.noOfTuple = config.noOfTuple
    ds.noOfAttr = config.noOfAttr
    ds.noOfValue = [int(value_tokens[a]) for a in range(ds.noOfAttr)]
    ds.tuple = []
    pos = 0
    for _t in range(ds.noOfTuple):
        cells = []
        for _a in range(ds.noOfAttr):
            cells.append((int(data_tokens[pos]), 0))   # (value, level)
            pos += 1
        ds.tuple.append(cells)
    return ds


class AllTable:
    """Hierarchy of one attribute: one list of entries per level."""
    __slots__ = ('noOfLevel', 'levelTable', 'lookup', 'pair_cache')

    def __init__(self, noOfLevel):
        self.noOfLevel = noOfLevel
        # entries are (value, genValue, genLevel), in file order
        self.levelTable = [[] for _ in range(noOfLevel)]
        # per level: value -> (genValue, genLevel) of the first matching entry
        self.lookup = [{} for _ in range(noOfLevel)]
        # (cellA, cellB) -> result of distance_between_dimension
        self.pair_cache = {}

    def insert(self, level, value, gen_level, gen_value):
        self.levelTable[level].append((value, gen_value, gen_level))
        self.lookup[level].setdefault(value, (gen_value, gen_level))
        self.pair_cache.clear()


def read_gen(config):
    tok = iter(_read_tokens(config.genFile))
    gen = [AllTable(int(next(tok))) for _ in range(config.noOfAttr)]
    n_entries = int(next(tok))
    for _ in range(n_entries):
        attr, bottom, value, top, gen_value = (int(next(tok)) for _ in range(5))
        if not bottom < top:
            raise Fatal('Bottom level should be smaller than top level!\n'
                        'Now, the bottom level is %d and the top level is %d '
                        'for attribute %d.\n' % (bottom, top, attr))
        if not attr < config.noOfAttr:
            raise Fatal('The attribute no. should be smaller than the no. of '
                        'attributes!\nNow, the attribute no. is %d and the no. '
                        'of attributes is %d.\n' % (attr, config.noOfAttr))
        if not top < gen[attr].noOfLevel:
            raise Fatal('Top level should be smaller than the no. of levels!\n'
                        'Now, the top level is %d and the no. of levels is %d '
                        'for attribute %d.\n'
                        % (top, gen[attr].noOfLevel, attr))
        gen[attr].insert(bottom, value, top, gen_value)
    return gen


def generalize_dimension(cell, table_lookup):
    """One step through a level table; returns the new (value, level)."""
    hit = table_lookup.get(cell[0])
    if hit is None:
        return cell
    return hit


# ---------------------------------------------------------------------------
# Index sort (descending, Hoare partition around the first element)
# ---------------------------------------------------------------------------

def partition_i(index, key, lo, hi):
    x = key[lo]
    i = lo - 1
    j = hi + 1
    while True:
        j -= 1
        while key[j] < x:
            j -= 1
        i += 1
        while key[i] > x:
            i += 1
        if i >= j:
            return j
        key[i], key[j] = key[j], key[i]
        index[i], index[j] = index[j], index[i]


def quicksort_i(index, key, lo, hi):
    """Same partition ranges as the recursive scheme, with an explicit stack."""
    stack = [(lo, hi)]
    while stack:
        lo, hi = stack.pop()
        if lo >= hi:
            continue
        p = partition_i(index, key, lo, hi)
        stack.append((p + 1, hi))
        stack.append((lo, p))


def run_bounds(keys):
    """Runs of equal keys; the position before 0 counts as holding key -1."""
    starts = []
    prev = -1
    for p, kv in enumerate(keys):
        if kv != prev:
            starts.append(p)
        prev = kv
    bounds = []
    for g, s in enumerate(starts):
        e = starts[g + 1] if g + 1 < len(starts) else len(keys)
        bounds.append((s, e))
    return bounds


# ---------------------------------------------------------------------------
# Summary and initial classes
# ---------------------------------------------------------------------------

def radix_key(cells, attrs, noOfValue):
    key = 0
    for a in attrs:
        key = i32(i32(key * noOfValue[a]) + cells[a][0])
    return key


class SummaryGroup:
    __slots__ = ('value', 'noOfMem', 'member')


def create_summary_from_dataset(ds, attrs):
    index = list(range(ds.noOfTuple))
    key = [radix_key(t, attrs, ds.noOfValue) for t in ds.tuple]
    quicksort_i(index, key, 0, ds.noOfTuple - 1)
    groups = []
    for s, e in run_bounds(key):
        g = SummaryGroup()
        g.noOfMem = e - s
        g.member = index[s:e]
        g.value = list(ds.tuple[index[s]])
        groups.append(g)
    return groups


def create_summary(ds):
    return create_summary_from_dataset(ds, list(range(ds.noOfAttr)))


def is_alpha_k_anonymity(ds, config):
    """Data-set test: share of tuples whose senAttr[0] value is 1."""
    c = config.senAttr[0]
    s = sum(1 for t in ds.tuple if t[c][0] == 1)
    total = ds.noOfTuple
    if total == 0:
        return 0
    ratio = float(s) / float(total)
    return 1 if ratio <= config.alpha else 0


class EqTuple:
    __slots__ = ('value', 'noOfMem', 'noOfSen', 'member', 'sen', 'id')

    def copy(self):
        """Record copy as made by a list insert: the three arrays are shared."""
        r = EqTuple()
        r.value = self.value
        r.noOfMem = self.noOfMem
        r.noOfSen = self.noOfSen
        r.member = self.member
        r.sen = self.sen
        r.id = self.id
        return r


def generate_equivalence_class(ds, summary, config):
    qi = list(range(ds.noOfAttr - 1))
    keys = [radix_key(g.value, qi, ds.noOfValue) for g in summary]
    c = config.senAttr[0]
    result = []
    for gid, (s, e) in enumerate(run_bounds(keys)):
        t = EqTuple()
        t.noOfMem = 0
        t.noOfSen = 0
        t.member = []
        t.sen = []
        for g in summary[s:e]:
            flag = 1 if g.value[c][0] == 1 else 0
            t.noOfMem += g.noOfMem
            if flag:
                t.noOfSen += g.noOfMem
            t.member.extend(g.member)
            t.sen.extend([flag] * g.noOfMem)
        t.value = list(summary[s].value[:config.noOfAttr])
        t.id = gid
        result.append(t)
    return result


def insert_eq_tuple(lst, t):
    lst.append(t.copy())


def find_eq_tuple_index(ident, lst):
    for p, t in enumerate(lst):
        if t.id == ident:
            return p
    return -1


def move_satisfied(pro, final, k):
    moved = []
    for p, t in enumerate(pro):
        if t.noOfMem >= k:
            insert_eq_tuple(final, t)
            moved.append(p)
    for p in reversed(moved):
        del pro[p]


def remove_from_proc_final(pro, final, t, k):
    if t.noOfMem < k:
        p = find_eq_tuple_index(t.id, pro)
        if p >= 0:
            del pro[p]
            return
    p = find_eq_tuple_index(t.id, final)
    if p < 0:
        raise AssertionError('class %d not found for removal' % t.id)
    del final[p]


def insert_proc_final(pro, final, t, k):
    if t.noOfMem < k:
        insert_eq_tuple(pro, t)
    else:
        insert_eq_tuple(final, t)


def print_equivalence_class(st, lst, count):
    parts = ['---------------------------------------------\n',
             'No. of Eq. Classes: %d\n' % len(lst)]
    for i, t in enumerate(lst):
        parts.append('      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n')
        parts.append('      Eq. Class %d. \n' % i)
        parts.append('           Value         : ')
        for cell in t.value[:count]:
            parts.append('(%d %d) ' % (cell[1], cell[0]))
        parts.append('\n')
        parts.append('           id            : %d\n' % t.id)
        parts.append('           No. of Members: %d\n' % t.noOfMem)
        parts.append('           No. of Sens   : %d\n' % t.noOfSen)
        parts.append('           Members : \n')
        parts.append('              ')
        for m in t.member[:t.noOfMem]:
            parts.append('%d ' % m)
        parts.append('\n')
        parts.append('           Sens : \n')
        parts.append('              ')
        for s in t.sen[:t.noOfMem]:
            parts.append('%d ' % s)
        parts.append('\n\n')
    text = ''.join(parts)
    st.log(text)
    st.stdout(text)


# ---------------------------------------------------------------------------
# Information loss
# ---------------------------------------------------------------------------

def distance_measure(level, noOfLevel):
    d = noOfLevel - (level + 1)
    if d == 0:
        return math.inf
    return f32(1.0 / d)


def distance_measure_total(noOfLevel):
    s = 0.0
    for i in range(noOfLevel - 1):
        s = f32(s + distance_measure(i, noOfLevel))
    return s


def _raise(table, cell):
    new = generalize_dimension(cell, table.lookup[cell[1]])
    if new == cell:
        raise HierarchyError('cell %r cannot be raised' % (cell,))
    return new, distance_measure(cell[1], table.noOfLevel)


def distance_between_dimension(table, a, b):
    """(costA, costB, common cell as seen from a)."""
    ck = (a, b)
    hit = table.pair_cache.get(ck)
    if hit is not None:
        return hit
    ca = 0.0
    cb = 0.0
    A = a
    B = b
    if A[1] > B[1]:
        while A[1] > B[1]:
            B, c = _raise(table, B)
            cb = f32(cb + c)
    elif A[1] < B[1]:
        while A[1] < B[1]:
            A, c = _raise(table, A)
            ca = f32(ca + c)
    while A[0] != B[0]:
        A, c = _raise(table, A)
        ca = f32(ca + c)
        B, c = _raise(table, B)
        cb = f32(cb + c)
    t = distance_measure_total(table.noOfLevel)
    res = (f32(ca / t), f32(cb / t), A)
    table.pair_cache[ck] = res
    return res


def class_distance(config, gen, A, B):
    sa = 0.0
    sb = 0.0
    for i in range(config.noOfAttr - 1):
        ca, cb, _ = distance_between_dimension(gen[i], A.value[i], B.value[i])
        sa = f32(sa + ca)
        sb = f32(sb + cb)
    wa = A.noOfMem
    wb = B.noOfMem
    k = config.k
    if wa + wb >= 2 * k:
        if wa >= k:
            wa = k - wb
        else:
            wb = k - wa
    return f32(f32(f32(float(wa)) * sa) + f32(f32(float(wb)) * sb))


def merge_two(noOfAttr, gen, A, B):
    r = EqTuple()
    r.value = [(0, 0)] * noOfAttr
    r.noOfMem = A.noOfMem + B.noOfMem
    r.noOfSen = A.noOfSen + B.noOfSen
    r.member = A.member[:A.noOfMem] + B.member[:B.noOfMem]
    r.sen = A.sen[:A.noOfMem] + B.sen[:B.noOfMem]
    r.id = A.id
    for i in range(noOfAttr - 1):
        r.value[i] = distance_between_dimension(gen[i], A.value[i], B.value[i])[2]
    return r


def calculate_distortion(final, config, gen):
    total = 0.0
    for t in final:
        s = 0.0
        for j in range(config.noOfAttr - 1):
            n = gen[j].noOfLevel
            L = t.value[j][1]
            loss = 0.0
            for l in range(L):
                loss = loss + distance_measure(l, n)
            s = s + loss / distance_measure_total(n)
        total = total + s * float(t.noOfMem)
    return total


# ---------------------------------------------------------------------------
# Run frame
# ---------------------------------------------------------------------------

def begin_run(st):
    st.open_debug()


def report_run(st, final, config, gen):
    st.stdout('Calculating the distortion...\n')
    st.log('Calculating the distortion...\n')
    d = calculate_distortion(final, config, gen)
    st.stdout('Distortion: %.4f\n' % d)
    st.log('Distortion: %.4f\n' % d)
    user = 0.0
    system = 0.0
    st.stdout('User time : %f seconds\n' % user)
    st.stdout('System time : %f seconds\n\n' % system)
    st.log('Execution Time\n')
    st.log('--------------\n')
    st.log('User time : %f seconds\n' % user)
    st.log('System time : %f seconds\n\n' % system)
    st.close_debug()


# ---------------------------------------------------------------------------
# Shared clustering helpers
# ---------------------------------------------------------------------------

def attribute_list(noOfAttr, A, B):
    return [j for j in range(noOfAttr - 1) if A.value[j] != B.value[j]]


def attr_weight(gen, attrs):
    w = 0
    for a in attrs:
        w += len(gen[a].levelTable[0])
    return w


def split_eq_tuple(source, count, noOfAttr):
    if count >= source.noOfMem:
        return None
    r = EqTuple()
    r.value = list(source.value[:noOfAttr])
    r.noOfMem = count
    r.id = source.id
    r.member = source.member[:count]
    r.sen = source.sen[:count]
    r.noOfSen = sum(1 for f in r.sen if f == 1)
    source.member = source.member[count:source.noOfMem]
    source.sen = source.sen[count:source.noOfMem]
    source.noOfMem -= count
    source.noOfSen -= r.noOfSen
    return r


MERGE_LINE = '  ************************ Merging (%d, %d) **********************\n'


# ---------------------------------------------------------------------------
# Random clustering
# ---------------------------------------------------------------------------

def random_step(gen, config, pro, final):
    k = config.k
    noOfAttr = config.noOfAttr
    P = len(pro)
    position = c_rand() % P
    A = pro[position]
    combined = pro + final
    dist = [0.0] * len(combined)
    for i, C in enumerate(combined):
        if C.id != A.id:
            dist[i] = class_distance(config, gen, A, C)
    best = -1.0
    for i, d in enumerate(dist):
        if i == position:
            continue
        if d < best or best == -1.0:
            best = d
    first = [i for i, d in enumerate(dist) if i != position and d == best]
    lists = [(i, attribute_list(noOfAttr, A, combined[i])) for i in first]
    fewest = min(len(al) for _, al in lists)
    second = [(i, al) for i, al in lists if len(al) == fewest]
    nearest = None
    best_w = None
    for i, al in second:
        w = attr_weight(gen, al)
        if best_w is None or w < best_w:
            best_w = w
            nearest = i
    B = combined[nearest]
    return A, B


def random_generalization(st, gen, config, pro, final):
    k = config.k
    noOfAttr = config.noOfAttr
    A, B = random_step(gen, config, pro, final)
    st.log(MERGE_LINE % (A.id, B.id))
    nA = A.noOfMem
    nB = B.noOfMem
    if nA + nB < 2 * k:
        M = merge_two(noOfAttr, gen, A, B)
        remove_from_proc_final(pro, final, A, k)
        remove_from_proc_final(pro, final, B, k)
        insert_proc_final(pro, final, M, k)
    else:
        d = k - nA
        Q = split_eq_tuple(B, d, noOfAttr)
        M = merge_two(noOfAttr, gen, A, Q)
        remove_from_proc_final(pro, final, A, k)
        remove_from_proc_final(pro, final, B, k)
        insert_proc_final(pro, final, M, k)
        insert_proc_final(pro, final, B, k)


def random_main(st, ds, config, gen):
    begin_run(st)
    st.stdout('Random Algorithm....\n')
    st.stdout('Creating Summary....\n')
    summary = create_summary(ds)
    st.both_log_first('############## Summary ##################\n')
    pro = generate_equivalence_class(ds, summary, config)
    final = []
    move_satisfied(pro, final, config.k)
    st.both_log_first('Starting.....\n')
    counter = 0
    while pro:
        counter += 1
        if counter % 100 == 0:
            st.stdout('Iteration no %d\n' % counter)
        random_generalization(st, gen, config, pro, final)
    report_run(st, final, config, gen)


# ---------------------------------------------------------------------------
# Pair-distance index
# ---------------------------------------------------------------------------

SLOT_WIDTH = 5.0


class DistEntry:
    __slots__ = ('dist', 'eqTuple1', 'eqTuple2', 'key', 'slot')


class PairIndex:
    """Entries by unordered id pair, and distance slots in filing order."""

    def __init__(self):
        self.by_pair = {}
        self.slots = []

    @staticmethod
    def new_entry(d, a, b):
        e = DistEntry()
        e.dist = d
        if a.id < b.id:
            e.eqTuple1, e.eqTuple2 = a, b
        else:
            e.eqTuple1, e.eqTuple2 = b, a
        e.key = None
        e.slot = None
        return e

    def file(self, e):
        key = (e.eqTuple1.id, e.eqTuple2.id)
        if key in self.by_pair:
            raise AssertionError('pair %r filed twice' % (key,))
        e.key = key
        self.by_pair[key] = e
        if math.isnan(e.dist):
            raise Fatal('No enough dist slot!\n')
        idx = int(f32(e.dist / SLOT_WIDTH))
        while len(self.slots) <= idx:
            self.slots.append([])
        e.slot = idx
        self.slots[idx].append(e)

    def find(self, a, b):
        if a > b:
            a, b = b, a
        return self.by_pair.get((a, b))

    def remove(self, e):
        del self.by_pair[e.key]
        slot = self.slots[e.slot]
        for p, x in enumerate(slot):
            if x is e:
                del slot[p]
                break
        else:
            raise AssertionError('entry not in its slot')

    def remove_unsatisfied(self, ident, final, pro):
        pos = find_eq_tuple_index(ident, pro)
        for u in pro:
            if u.id != ident:
                e = self.find(ident, u.id)
                if e is not None:
                    self.remove(e)
        for u in final:
            e = self.find(ident, u.id)
            if e is not None:
                self.remove(e)
        return pos

    def remove_satisfied(self, ident, final, pro):
        pos = find_eq_tuple_index(ident, final)
        for u in pro:
            e = self.find(ident, u.id)
            if e is not None:
                self.remove(e)
        return pos

    def remove_any(self, count, k, ident, final, pro):
        if count < k:
            return self.remove_unsatisfied(ident, final, pro)
        return self.remove_satisfied(ident, final, pro)

    def create_all(self, cls, lst, gen, config):
        for u in lst:
            if u.id != cls.id:
                d = class_distance(config, gen, cls, u)
                self.file(self.new_entry(d, cls, u))

    def create_all_pairs(self, cls, pro, final, gen, config):
        if cls.noOfMem < config.k:
            self.create_all(cls, pro, gen, config)
            self.create_all(cls, final, gen, config)
        else:
            self.create_all(cls, pro, gen, config)

    def create_all_pairs_suppression(self, cls, pro, final, gen, config):
        self.create_all(cls, pro, gen, config)

    def min_dist_of(self, ident, first, second):
        nearest = -1.0
        found = False
        for lst in (first, second):
            for u in lst:
                if u.id == ident:
                    continue
                e = self.find(ident, u.id)
                if e is not None:
                    if not found:
                        nearest = e.dist
                        found = True
                    if e.dist < nearest:
                        nearest = e.dist
        return nearest

    def closest_entry(self, gen, noOfAttr):
        slot = None
        for s in self.slots:
            if s:
                slot = s
                break
        if slot is None:
            return None
        mn = slot[0].dist
        for e in slot[1:]:
            if e.dist < mn:
                mn = e.dist
        first = [e for e in slot if e.dist == mn]
        lists = [(e, attribute_list(noOfAttr, e.eqTuple1, e.eqTuple2)) for e in first]
        fewest = min(len(al) for _, al in lists)
        second = [(e, al) for e, al in lists if len(al) == fewest]
        best = None
        best_w = None
        for e, al in second:
            w = attr_weight(gen, al)
            if best_w is None or w < best_w:
                best_w = w
                best = e
        return best


# ---------------------------------------------------------------------------
# Pre-generalisation pass
# ---------------------------------------------------------------------------

def prep_process_dataset(ds, k, gen):
    qi = list(range(ds.noOfAttr - 1))
    counts = [[0] * ds.noOfValue[a] for a in qi]
    while True:
        ref = {}
        for a in qi:
            L = ds.tuple[0][a][1] if ds.noOfTuple > 0 else 0
            ref[a] = L
            if L < gen[a].noOfLevel:
                m = len(gen[a].levelTable[L])
                for v in range(m):
                    counts[a][v] = 0
        for t in ds.tuple:
            for a in qi:
                counts[a][t[a][0]] += 1
        flags = [0] * len(qi)
        for a in qi:
            L = ref[a]
            if L < gen[a].noOfLevel:
                m = len(gen[a].levelTable[L])
                for v in range(m):
                    if 0 < counts[a][v] < k:
                        flags[a] = 1
                        break
        if not any(flags):
            return
        for t in ds.tuple:
            for a in qi:
                if flags[a]:
                    L = t[a][1]
                    if L < gen[a].noOfLevel:
                        t[a] = generalize_dimension(t[a], gen[a].lookup[L])


# ---------------------------------------------------------------------------
# Hierarchical clustering with suppression
# ---------------------------------------------------------------------------

def threshold(config, t):
    return f32(float((config.noOfAttr - 1) * t.noOfMem))


def suppress_eq_tuple(t, gen, noOfAttr):
    for a in range(noOfAttr - 1):
        L = t.value[a][1]
        N = gen[a].noOfLevel
        for lt in range(L, N - 1):
            t.value[a] = generalize_dimension(t.value[a], gen[a].lookup[lt])


def suppress_batch(index, ident, final, pro, gen, config):
    pos = index.remove_unsatisfied(ident, final, pro)
    cls = pro[pos]
    suppress_eq_tuple(cls, gen, config.noOfAttr)
    del pro[pos]
    insert_eq_tuple(final, cls)
    index.create_all_pairs_suppression(final[-1], pro, final, gen, config)


def initial_pass(st, index, final, pro, gen, config):
    P = len(pro)
    flags = [0] * P
    for i in range(P):
        c = pro[i]
        if i % 100 == 0:
            st.stdout('   ~~~ %d ~~~~\n' % i)
        nearest = index.min_dist_of(c.id, pro, final)
        for j in range(i + 1, P):
            u = pro[j]
            if u.id == c.id:
                continue
            d = class_distance(config, gen, c, u)
            if nearest == -1.0 or d < nearest:
                nearest = d
            index.file(index.new_entry(d, c, u))
        for u in final:
            d = class_distance(config, gen, c, u)
            if nearest == -1.0 or d < nearest:
                nearest = d
            index.file(index.new_entry(d, c, u))
        if nearest > threshold(config, c):
            flags[i] = 1
    for i in range(P - 1, -1, -1):
        if flags[i]:
            suppress_batch(index, pro[i].id, final, pro, gen, config)


def merge_step(st, index, gen, config, pro, final):
    k = config.k
    noOfAttr = config.noOfAttr
    e = index.closest_entry(gen, noOfAttr)
    if e is None:
        raise AssertionError('no pair entry with classes in process')
    A = e.eqTuple1
    B = e.eqTuple2
    st.both_stdout_first(MERGE_LINE % (A.id, B.id))
    nA = A.noOfMem
    nB = B.noOfMem
    index.remove_any(nA, k, A.id, final, pro)
    index.remove_any(nB, k, B.id, final, pro)
    if nA + nB < 2 * k:
        M = merge_two(noOfAttr, gen, A, B)
        remove_from_proc_final(pro, final, A, k)
        remove_from_proc_final(pro, final, B, k)
        insert_proc_final(pro, final, M, k)
        index.create_all_pairs(M, pro, final, gen, config)
    else:
        if nA >= k:
            S, L = B, A
        else:
            S, L = A, B
        d = k - S.noOfMem
        Q = split_eq_tuple(L, d, noOfAttr)
        M = merge_two(noOfAttr, gen, S, Q)
        remove_from_proc_final(pro, final, S, k)
        remove_from_proc_final(pro, final, L, k)
        insert_proc_final(pro, final, M, k)
        insert_proc_final(pro, final, L, k)
        index.create_all_pairs(M, pro, final, gen, config)
        index.create_all_pairs(L, pro, final, gen, config)


def suppress_iteration(index, pro, final, config, gen):
    i = 0
    while i < len(pro):
        c = pro[i]
        nearest = index.min_dist_of(c.id, pro, final)
        if nearest > threshold(config, c):
            suppress_batch(index, c.id, final, pro, gen, config)
        i += 1


def hierarchical_main(st, ds, config, gen):
    begin_run(st)
    k = config.k
    st.stdout('Preprocessing....\n')
    prep_process_dataset(ds, k, gen)
    st.stdout('Creating Summary....\n')
    summary = create_summary(ds)
    pro = generate_equivalence_class(ds, summary, config)
    final = []
    move_satisfied(pro, final, k)
    index = PairIndex()
    st.both_log_first('Calculating the pair distsance with suppression '
                      '(final:%d, proc:%d).....\n' % (len(final), len(pro)))
    initial_pass(st, index, final, pro, gen, config)
    st.both_log_first('Starting.....\n')
    counter = 0
    while pro:
        counter += 1
        st.stdout('Iteration no %d\n' % counter)
        if len(pro) == 1:
            suppress_batch(index, pro[0].id, final, pro, gen, config)
        else:
            merge_step(st, index, gen, config, pro, final)
            suppress_iteration(index, pro, final, config, gen)
    report_run(st, final, config, gen)


# ---------------------------------------------------------------------------
# Progressive (alpha, k) generalisation
# ---------------------------------------------------------------------------

def ceiling(x):
    t = trunc_i32(x)
    if x - t != 0.0:
        return t + 1
    return t


def is_alpha_k_class(t, config):
    if t.noOfMem < config.k:
        return 0
    if t.noOfSen > ceiling(t.noOfMem * config.alpha):
        return 0
    return 1


def is_potential_trunk(t, config):
    if not t.noOfMem >= config.k:
        return 0
    if not t.noOfSen >= ceiling(config.k * config.alpha):
        return 0
    if not t.noOfSen <= ceiling(t.noOfMem * config.alpha):
        return 0
    return 1


def trunk_size(s, m, alpha):
    c = trunc_i32((s - 1) / alpha)
    while ceiling(c * alpha) < s:
        c += 1
    return c if c <= m else m


def split_trunk(source, config):
    s = source.noOfSen
    m = source.noOfMem
    size = trunk_size(s, m, config.alpha)
    trunk = EqTuple()
    trunk.noOfSen = s
    trunk.noOfMem = size
    trunk.value = list(source.value[:config.noOfAttr])
    trunk.id = source.id
    trunk.member = []
    trunk.sen = []
    taken = [False] * m
    for j in range(m):
        if source.sen[j] == 1:
            trunk.member.append(source.member[j])
            trunk.sen.append(1)
            taken[j] = True
    j = 0
    while j < m and len(trunk.member) < size:
        if source.sen[j] != 1:
            trunk.member.append(source.member[j])
            trunk.sen.append(0)
            taken[j] = True
        j += 1
    source.member = [source.member[j] for j in range(m) if not taken[j]]
    source.sen = [source.sen[j] for j in range(m) if not taken[j]]
    source.noOfMem = m - size
    source.noOfSen = 0
    return trunk


def split_last_one(source, config):
    r = EqTuple()
    r.noOfMem = source.noOfMem
    r.noOfSen = source.noOfSen
    r.value = list(source.value[:config.noOfAttr])
    r.member = list(source.member[:source.noOfMem])
    r.sen = list(source.sen[:source.noOfMem])
    r.id = source.id
    source.noOfMem = 0
    return r


def remove_precise_alpha_trunk(pro, config, final):
    trunk_index = [p for p, t in enumerate(pro) if is_potential_trunk(t, config)]
    for p in trunk_index:
        insert_eq_tuple(final, split_trunk(pro[p], config))
    return trunk_index


def remove_last_one(pro, config, final):
    if len(pro) == 1:
        insert_eq_tuple(final, split_last_one(pro[0], config))


def greatest_poss_removal_count(pro, config):
    S = sum(t.noOfSen for t in pro)
    M = sum(t.noOfMem for t in pro)
    r = trunc_i32(float(M) - float(S) / config.alpha)
    return r if r > 0 else 0


def update_final_with_stub(final, position, stub, count):
    if count <= 0 or stub.noOfMem == 0:
        return
    trunk = final[position]
    trunk.member = trunk.member[:trunk.noOfMem] + stub.member[:count]
    trunk.sen = trunk.sen[:trunk.noOfMem] + stub.sen[:count]
    trunk.noOfMem += count
    if count == stub.noOfMem:
        stub.noOfMem = 0
        stub.member = []
        stub.sen = []
    else:
        stub.member = stub.member[count:stub.noOfMem]
        stub.sen = stub.sen[count:stub.noOfMem]
        stub.noOfMem -= count


def insert_final_with_further_removal(final, source, count):
    m = source.noOfMem
    r = EqTuple()
    r.value = list(source.value)     # a finished class keeps its own values
    r.noOfMem = source.noOfMem
    r.noOfSen = source.noOfSen
    r.id = source.id
    if count == m:
        r.member = source.member
        r.sen = source.sen
        source.noOfMem = 0
    else:
        r.member = source.member[:count]
        r.sen = source.sen[:count]
        r.noOfMem = count
        r.noOfSen = sum(1 for f in r.sen if f == 1)
        source.member = source.member[count:m]
        source.sen = source.sen[count:m]
        source.noOfMem = m - count
        source.noOfSen -= r.noOfSen
    insert_eq_tuple(final, r)


def further_removal(final, pro, config, is_trunk, count):
    used = 0
    for p, t in enumerate(pro):
        if is_trunk[p]:
            continue
        if is_alpha_k_class(t, config) != 1:
            continue
        m = t.noOfMem
        if used + m <= count:
            insert_final_with_further_removal(final, t, m)
            used += m
            continue
        if used < count and count - used >= config.k:
            insert_final_with_further_removal(final, t, count - used)
        break


def remove_greatest_poss_tuples(pro, config, final, trunk_index, final_base, budget):
    used = 0
    stopped = False
    for i, p in enumerate(trunk_index):
        stub = pro[p]
        m = stub.noOfMem
        if used + m > budget:
            if used < budget:
                update_final_with_stub(final, final_base + i, stub, budget - used)
            stopped = True
            break
        if m > 0:
            update_final_with_stub(final, final_base + i, stub, m)
            used += m
    if not stopped and used < budget:
        is_trunk = [0] * len(pro)
        for p in trunk_index:
            is_trunk[p] = 1
        further_removal(final, pro, config, is_trunk, budget - used)
    for p in range(len(pro) - 1, -1, -1):
        if pro[p].noOfMem == 0:
            del pro[p]


def entropy_list(lst, ds, config):
    counts = [[0] * ds.noOfValue[a] for a in range(config.noOfAttr)]
    total = 0
    for t in lst:
        m = t.noOfMem
        for a in range(config.noOfAttr):
            counts[a][t.value[a][0]] += m
        total += m
    ent = []
    for a in range(config.noOfAttr):
        s = 0.0
        for v in range(ds.noOfValue[a]):
            if counts[a][v] != 0:
                p = counts[a][v] / total
                s = s + math.log(p) * p
        ent.append(s * -1.0)
    return ent


def choose_best_attribute(lst, ds, config):
    ent = entropy_list(lst, ds, config)
    best = 0
    best_e = 0.0
    skip = set(config.senAttr[:config.noOfSenAttr])
    for a in range(config.noOfAttr):
        if a in skip:
            continue
        if ent[a] > best_e:
            best = a
            best_e = ent[a]
    return best


def generalize_eq_class(lst, attr, gen):
    if not lst:
        return
    L = lst[0].value[attr][1]
    table = gen[attr].lookup[L]
    for t in lst:
        t.value[attr] = generalize_dimension(t.value[attr], table)


def merge_eq_class(lst, ds, config):
    n = len(lst)
    qi = list(range(ds.noOfAttr - 1))
    keys = [radix_key(t.value, qi, ds.noOfValue) for t in lst]
    index = list(range(n))
    quicksort_i(index, keys, 0, n - 1)
    merged = []
    for s, e in run_bounds(keys):
        r = EqTuple()
        r.member = []
        r.sen = []
        r.noOfMem = 0
        r.noOfSen = 0
        for p in range(s, e):
            t = lst[index[p]]
            r.member.extend(t.member[:t.noOfMem])
            r.sen.extend(t.sen[:t.noOfMem])
            r.noOfMem += t.noOfMem
            r.noOfSen += t.noOfSen
        first = lst[index[s]]
        r.value = list(first.value[:config.noOfAttr])
        r.id = first.id
        merged.append(r)
    lst[:] = merged


def progressive_main(st, ds, config, gen):
    begin_run(st)
    summary = create_summary(ds)
    if not is_alpha_k_anonymity(ds, config):
        raise Fatal('This data set cannot satisfy the alpha K anonymity!\n')
    pro = generate_equivalence_class(ds, summary, config)
    final = []
    st.both_log_first('Starting.....\n')
    i = 0
    while pro:
        i += 1
        final_base = len(final)
        if len(pro) == 1:
            remove_last_one(pro, config, final)
            trunk_index = []
        else:
            trunk_index = remove_precise_alpha_trunk(pro, config, final)
        st.both_log_first('Iteration %d.....\n' % i)
        st.both_log_first('############## proEqClass ##################\n')
        print_equivalence_class(st, pro, config.noOfAttr)
        st.both_log_first('############## finalEqClass ##################\n')
        print_equivalence_class(st, final, config.noOfAttr)
        budget = greatest_poss_removal_count(pro, config)
        remove_greatest_poss_tuples(pro, config, final, trunk_index, final_base, budget)
        st.both_log_first('Iteration %d.....\n' % i)
        if not pro:
            break
        best = choose_best_attribute(pro, ds, config)
        st.both_stdout_first(' Best Attribute No. : %d\n' % best)
        generalize_eq_class(pro, best, gen)
        st.both_log_first('After Generalization .....\n')
        merge_eq_class(pro, ds, config)
        st.both_log_first('After Merging .....\n')
        st.stdout('\n')
    report_run(st, final, config, gen)


# ---------------------------------------------------------------------------
# Entry
# ---------------------------------------------------------------------------

DRIVERS = {
    'random': random_main,
    'hierarchical': hierarchical_main,
    'progressive': progressive_main,
}


def run(algorithm):
    """Runs one case in the current directory; returns (stdout text, status)."""
    st = Streams()
    status = 0
    libc().srand(1)     # the generator's default state, as in a fresh process
    try:
        config = read_config('conf.txt')
        ds = read_data(config)
        gen = read_gen(config)
        DRIVERS[algorithm](st, ds, config, gen)
    except Fatal as f:
        st.stdout(f.message)
        status = 1
    finally:
        st.close_debug()
    return st.stdout_text(), status


def main(argv=None):
    ap = argparse.ArgumentParser(description='Reference model of anonymise.')
    ap.add_argument('--algorithm', choices=sorted(DRIVERS), default='random')
    args = ap.parse_args(argv)
    text, status = run(args.algorithm)
    sys.stdout.buffer.write(text.encode('ascii'))
    sys.stdout.buffer.flush()
    return status


if __name__ == '__main__':
    sys.exit(main())
