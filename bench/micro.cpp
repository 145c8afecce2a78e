// Micro-benchmarks of the hot loops: the nearest-class search of the random step
// (the scan and the index), the pair index of the hierarchical algorithm and the
// index sort. Built with -DANONYMISE_BENCH=ON; bench/run runs them in a full run.
//
//   build/bench/bench/anonymise_micro [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "cluster/distIndex.h"
#include "cluster/kDist.h"
#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"
#include "model/indexSort.h"
#include "model/summary.h"
#include "run/parallel.h"

namespace {

// A coded table shaped like the Adult example: its value counts and numbers of
// levels, the sensitive attribute last. Each level halves the values below it
// (value v goes to v / 2) and the top level has the single value 0.
const std::vector<int> kValueCount = {2, 100, 5, 7, 16, 41, 8, 14, 2};
const std::vector<int> kLevelCount = {2, 5, 2, 3, 4, 3, 3, 3, 2};

struct CodedTable {
    Config config;
    DataSet dataSet;
    GenTable genTable;
};

CodedTable makeTable(int noOfTuple, int k) {
    CodedTable t;
    const int noOfAttr = static_cast<int>(kValueCount.size());
    t.config.k = k;
    t.config.noOfTuple = noOfTuple;
    t.config.noOfAttr = noOfAttr;
    t.config.alpha = 0.5;
    t.config.noOfSenAttr = 1;
    t.config.senAttr = {noOfAttr - 1};
    t.dataSet.noOfTuple = noOfTuple;
    t.dataSet.noOfAttr = noOfAttr;
    t.dataSet.noOfValue = kValueCount;
    t.dataSet.cells.resize(static_cast<std::size_t>(noOfTuple) * static_cast<std::size_t>(noOfAttr));
    std::mt19937 rng(6);
    for (int r = 0; r < noOfTuple; ++r) {
        for (int a = 0; a < noOfAttr; ++a) {
            std::uniform_int_distribution<int> value(0, kValueCount[static_cast<std::size_t>(a)] - 1);
            t.dataSet.tuple(r)[a] = Dimension{value(rng), 0};
        }
    }
    t.genTable.resize(static_cast<std::size_t>(noOfAttr));
    for (int a = 0; a < noOfAttr; ++a) {
        GeneralizedAllTable& table = t.genTable[static_cast<std::size_t>(a)];
        table.noOfLevel = kLevelCount[static_cast<std::size_t>(a)];
        table.levelTable.resize(static_cast<std::size_t>(table.noOfLevel));
        int values = kValueCount[static_cast<std::size_t>(a)];
        for (int level = 0; level + 1 < table.noOfLevel; ++level) {
            const bool top = level + 2 == table.noOfLevel;
            for (int v = 0; v < values; ++v) {
                insertGeneralizedLevelTable(table.levelTable[static_cast<std::size_t>(level)], v, level + 1,
                                            top ? 0 : v / 2);
            }
            values = top ? 1 : (values + 1) / 2;
        }
    }
    return t;
}

// The classes of a run before its first step: in process, and finished.
std::pair<EqClass, EqClass> initialLists(const CodedTable& t) {
    const Summary summary = createSummary(t.dataSet);
    EqClass proEqClass = generateEquivalenceClass(t.dataSet, summary, t.config);
    EqClass finalEqClass = new_equivalenceClass();
    kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, t.config.k);
    return {std::move(proEqClass), std::move(finalEqClass)};
}

// The distance from one class in process to every class, over a list of about N
// classes (the random tuples are nearly all distinct), with 1 thread or all cores.
void BM_PairDistanceScan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    setThreadCount(static_cast<int>(state.range(1)));
    const CodedTable t = makeTable(n, 10);
    auto [proEqClass, finalEqClass] = initialLists(t);
    const ClusterRun run{t.config, t.genTable, buildDistanceCache(t.dataSet, t.genTable, t.config), {}};
    int position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kDist_getPairDistance(position, finalEqClass, proEqClass, run));
        position = (position + 7919) % proEqClass.noOfEqTuple;
    }
    state.counters["classes"] = proEqClass.noOfEqTuple + finalEqClass.noOfEqTuple;
    state.SetItemsProcessed(state.iterations() * (proEqClass.noOfEqTuple + finalEqClass.noOfEqTuple));
    setThreadCount(0);
}
BENCHMARK(BM_PairDistanceScan)
    ->ArgNames({"records", "threads"})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);

// The same question through the random driver's index: the nearest class of one
// class in process among about N classes filed in the trie of cells. Uniform
// random cells are the index's hard case: real tables cluster far more.
void BM_NearestIndexSearch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const CodedTable t = makeTable(n, 10);
    auto [proEqClass, finalEqClass] = initialLists(t);
    const DistanceCache cache = buildDistanceCache(t.dataSet, t.genTable, t.config);
    std::optional<NearestIndex> index = NearestIndex::make(cache, t.genTable, t.config.k);
    forEachEqTuple(proEqClass, [&](const EqTuple& c) { index->file(c, false); });
    forEachEqTuple(finalEqClass, [&](const EqTuple& c) { index->file(c, true); });
    int position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index->nearest(eqTupleAt(proEqClass, position)));
        position = (position + 7919) % proEqClass.noOfEqTuple;
    }
    state.counters["classes"] = proEqClass.noOfEqTuple + finalEqClass.noOfEqTuple;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NearestIndexSearch)->ArgName("records")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The hierarchical algorithm's pair-distance index over about N classes: the
// initial pass, which keeps each class's closest pairs, then the closest pair of
// all; by measuring every pair once (trie:0) or through the trie of cells
// (trie:1). `items_per_second` counts the pairs of the classes, measured or not.
void BM_PairIndexInitialPass(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const PairSearch search{.useTrie = state.range(1) != 0};
    const CodedTable t = makeTable(n, 10);
    auto [proEqClass, finalEqClass] = initialLists(t);
    const ClusterRun run{t.config, t.genTable, buildDistanceCache(t.dataSet, t.genTable, t.config), {}};
    for (auto _ : state) {
        DistIndex index(run, search);
        int failedRow = -1;
        benchmark::DoNotOptimize(index.fileInitial(proEqClass, finalEqClass, failedRow));
        benchmark::DoNotOptimize(index.closestPair());
    }
    const double classes = proEqClass.noOfEqTuple + finalEqClass.noOfEqTuple;
    state.counters["classes"] = classes;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(classes * (classes - 1) / 2));
}
BENCHMARK(BM_PairIndexInitialPass)
    ->ArgNames({"records", "trie"})
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

enum Keys { kRandom, kAscending, kDescending, kAllEqual };

std::vector<std::int32_t> makeKeys(Keys kind, int n) {
    std::vector<std::int32_t> key(static_cast<std::size_t>(n));
    std::mt19937 rng(6);
    for (int i = 0; i < n; ++i) {
        switch (kind) {
            case kRandom: key[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(rng()); break;
            case kAscending: key[static_cast<std::size_t>(i)] = i; break;
            case kDescending: key[static_cast<std::size_t>(i)] = n - i; break;
            case kAllEqual: key[static_cast<std::size_t>(i)] = 42; break;
        }
    }
    return key;
}

// The same exchanges with step-by-step scans and plain recursion: the scheme the
// index sort reproduces, as a baseline. Quadratic on ordered keys, so only
// benchmarked on the others.
void plainQuicksort(int* index, std::int32_t* key, int lo, int hi) {
    if (lo >= hi) return;
    const int p = partition_i(index, key, lo, hi);
    plainQuicksort(index, key, lo, p);
    plainQuicksort(index, key, p + 1, hi);
}

template <void (*Sort)(int*, std::int32_t*, int, int)>
void sortBenchmark(benchmark::State& state) {
    const auto kind = static_cast<Keys>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::vector<std::int32_t> original = makeKeys(kind, n);
    std::vector<std::int32_t> key;
    std::vector<int> index(static_cast<std::size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        key = original;
        std::iota(index.begin(), index.end(), 0);
        state.ResumeTiming();
        Sort(index.data(), key.data(), 0, n - 1);
        benchmark::DoNotOptimize(key.data());
        benchmark::DoNotOptimize(index.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// quicksort_i, the descending index sort of the summary, on n keys. The sort is
// descending, so ascending keys are the reversed order and descending keys the
// order it leaves. keys: 0 random, 1 ascending, 2 descending, 3 all equal.
BENCHMARK(sortBenchmark<quicksort_i>)
    ->Name("BM_IndexSort")
    ->ArgNames({"keys", "n"})
    ->ArgsProduct({{kRandom, kAscending, kDescending, kAllEqual}, {100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sortBenchmark<plainQuicksort>)
    ->Name("BM_PlainIndexSort")
    ->ArgNames({"keys", "n"})
    ->ArgsProduct({{kRandom, kAllEqual}, {100000, 1000000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
