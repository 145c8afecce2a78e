// bench/pairBound.cpp: a proven lower bound on the least distortion of any
// (alpha,k)-anonymous grouping at k = 2 and alpha >= 1/2, to tell which loss
// targets can exist at all.
//
// Some grouping of least loss is made of pairs and triples with at most one
// sensitive record each (minloss/pairing.h). A pair {a,b} costs 2 c(ab), c the
// loss of one record under the common cells; a triple costs 3 c(abc) >= c(ab) +
// c(bc) + c(ca). So every such grouping gives an assignment of each record to
// another one (a pair both ways, a triple round its cycle), never a sensitive
// record to a sensitive one, that costs no more: the least assignment bounds the
// grouping. Records of equal cells and sensitivity are one type, which turns the
// assignment into a transport from types to types (a type to itself only when it
// holds two records or more and is not sensitive).
//
// The transport runs on the cheapest partners of every type and grows by pricing
// (arcs whose reduced cost the potentials leave negative) until none is left. Its
// costs are fixed point; the printed bound never trusts them: for the potentials
// u of the supplies,
//     LB(u) = sum_a n_a u_a + sum_b n_b min_a (c(ab) - u_a)
// (the min over every allowed a, scanned in full, in exact double costs) bounds
// the transport from below for any u, since it is the value of a relaxation
// that drops the supply rows.
//
//   pairBound [--dir examples/adult] [--qi a,b,...] [--sensitive salary-class]
//             [--sensitive-value '>50K'] [--candidates 30] [--threads 2]
//             [--check anonymised.csv] [--self-check]
//
// --check sums the cell losses of an output of the tool (the same order of
// records as the table) and prints the figure, which must be the tool's distortion.
// --self-check compares the bound with the least assignment and the least
// grouping of small generated tables, found by trying every one.
#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The loss of a cell at `level` of a hierarchy of `noOfLevel` levels, as the tool
// computes it: single-precision steps summed in double over their single-precision total.
double cellCost(int level, int noOfLevel) {
    const auto step = [&](int l) { return static_cast<float>(1.0 / (noOfLevel - (l + 1))); };
    float total = 0.0f;
    for (int l = 0; l <= noOfLevel - 2; ++l) total = total + step(l);
    double loss = 0.0;
    for (int l = 0; l < level; ++l) loss = loss + static_cast<double>(step(l));
    return loss / static_cast<double>(total);
}

// Types of records and the loss of one record in a pair of two of them.
struct Problem {
    int noOfQi = 0;
    std::vector<int> side;                      // values per quasi-identifier
    std::vector<std::vector<double>> pairCost;  // per quasi-identifier, side x side
    std::vector<int> value;                     // noOfQi value ids per type
    std::vector<int> count;                     // records per type
    std::vector<char> sensitive;

    int noOfType() const { return static_cast<int>(count.size()); }
    double cost(int s, int t) const {
        double c = 0.0;
        for (int a = 0; a < noOfQi; ++a) {
            const auto i = static_cast<std::size_t>(value[static_cast<std::size_t>(s * noOfQi + a)]);
            const auto j = static_cast<std::size_t>(value[static_cast<std::size_t>(t * noOfQi + a)]);
            c += pairCost[static_cast<std::size_t>(a)][i * static_cast<std::size_t>(side[static_cast<std::size_t>(a)]) + j];
        }
        return c;
    }
    bool allowed(int a, int b) const {
        if (sensitive[static_cast<std::size_t>(a)] && sensitive[static_cast<std::size_t>(b)]) return false;
        return a != b || count[static_cast<std::size_t>(a)] >= 2;
    }
};

// One quasi-identifier: every value's ancestors, level 0 (itself) to the top.
using Hierarchy = std::vector<std::vector<std::string>>;

// The types of records given as value ids (each attribute's values numbered
// 0..) and sensitivity; `levels[a][v]` lists the ancestor names of value v.
Problem makeProblem(const std::vector<Hierarchy>& levels, const std::vector<std::vector<int>>& records,
                    const std::vector<char>& sensitive) {
    Problem p;
    p.noOfQi = static_cast<int>(levels.size());
    for (const Hierarchy& h : levels) {
        const int n = static_cast<int>(h.size());
        std::vector<double> cost(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const auto& x = h[static_cast<std::size_t>(i)];
                const auto& y = h[static_cast<std::size_t>(j)];
                int l = 0;
                while (x[static_cast<std::size_t>(l)] != y[static_cast<std::size_t>(l)]) ++l;
                cost[static_cast<std::size_t>(i * n + j)] = cellCost(l, static_cast<int>(x.size()));
            }
        }
        p.side.push_back(n);
        p.pairCost.push_back(std::move(cost));
    }
    std::map<std::pair<std::vector<int>, char>, int> counts;
    for (std::size_t r = 0; r < records.size(); ++r) ++counts[{records[r], sensitive[r]}];
    for (const auto& [key, n] : counts) {
        p.value.insert(p.value.end(), key.first.begin(), key.first.end());
        p.sensitive.push_back(key.second);
        p.count.push_back(n);
    }
    return p;
}

// Runs f(b) for every type b on `threads` threads, each a stride of types.
void forEachType(int n, int threads, const std::function<void(int)>& f) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int b = t; b < n; b += threads) f(b);
        });
    }
    for (std::thread& th : pool) th.join();
}

struct Bound {
    double transport = 0.0;  // the fixed-point optimum, in losses
    double bound = -std::numeric_limits<double>::infinity();
    std::size_t arcs = 0;
    int rounds = 0;
};

// Fixed point of the transport's costs: 2^-30 of a record's loss.
constexpr double kScale = 1073741824.0;

// LB(u) of the header, in exact double costs, with u_a = -potential_a / kScale.
double dualBound(const Problem& p, const std::vector<double>& u, int threads) {
    const int n = p.noOfType();
    std::vector<double> least(static_cast<std::size_t>(n), std::numeric_limits<double>::infinity());
    forEachType(n, threads, [&](int b) {
        double m = std::numeric_limits<double>::infinity();
        for (int a = 0; a < n; ++a) {
            if (p.allowed(a, b)) m = std::min(m, p.cost(a, b) - u[static_cast<std::size_t>(a)]);
        }
        least[static_cast<std::size_t>(b)] = m;
    });
    double lb = 0.0;
    for (int t = 0; t < n; ++t) {
        lb += p.count[static_cast<std::size_t>(t)] * (u[static_cast<std::size_t>(t)] + least[static_cast<std::size_t>(t)]);
    }
    return lb;
}

Bound solve(const Problem& p, int candidates, int threads, bool verbose) {
    using Graph = lemon::SmartDigraph;
    using Flow = lemon::NetworkSimplex<Graph, long long, long long>;
    const int n = p.noOfType();
    const auto fixed = [&](int a, int b) { return static_cast<long long>(std::llround(p.cost(a, b) * kScale)); };
    // The arcs into every right type, ascending.
    std::vector<std::vector<int>> into(static_cast<std::size_t>(n));
    forEachType(n, threads, [&](int b) {
        std::vector<std::pair<double, int>> row;
        for (int a = 0; a < n; ++a) {
            if (p.allowed(a, b)) row.emplace_back(p.cost(a, b), a);
        }
        const std::size_t keep = std::min(row.size(), static_cast<std::size_t>(candidates));
        std::partial_sort(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keep), row.end());
        auto& in = into[static_cast<std::size_t>(b)];
        for (std::size_t i = 0; i < keep; ++i) in.push_back(row[i].second);
        std::sort(in.begin(), in.end());
    });
    // Every left type also reaches every right type through a hub at a cost above
    // any record's in any assignment (a cell costs 1 at most), so that the
    // transport is feasible on any set of arcs and leaves the hub once it can.
    const long long hubCost = static_cast<long long>(2 * p.noOfQi + 1) * static_cast<long long>(kScale);
    Bound best;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0;; ++round) {
        Graph g;
        std::vector<Graph::Node> left, right;
        for (int t = 0; t < n; ++t) left.push_back(g.addNode());
        for (int t = 0; t < n; ++t) right.push_back(g.addNode());
        const Graph::Node hub = g.addNode();
        Graph::ArcMap<long long> cost(g);
        Graph::NodeMap<long long> supply(g, 0);
        std::vector<std::pair<int, int>> arcOf;
        for (int b = 0; b < n; ++b) {
            for (const int a : into[static_cast<std::size_t>(b)]) {
                const Graph::Arc e = g.addArc(left[static_cast<std::size_t>(a)], right[static_cast<std::size_t>(b)]);
                cost[e] = fixed(a, b);
                arcOf.emplace_back(a, b);
            }
        }
        for (int t = 0; t < n; ++t) {
            cost[g.addArc(left[static_cast<std::size_t>(t)], hub)] = hubCost;
            cost[g.addArc(hub, right[static_cast<std::size_t>(t)])] = 0;
            supply[left[static_cast<std::size_t>(t)]] = p.count[static_cast<std::size_t>(t)];
            supply[right[static_cast<std::size_t>(t)]] = -p.count[static_cast<std::size_t>(t)];
        }
        Flow flow(g);
        flow.costMap(cost).supplyMap(supply);
        if (flow.run() != Flow::OPTIMAL) {
            std::fprintf(stderr, "pairBound: the transport found no optimum\n");
            std::exit(1);
        }
        // Potentials: every arc's cost + pi(tail) - pi(head) >= 0, so u_a = -pi(left a)
        // and v_b = pi(right b) satisfy u_a + v_b <= c(ab) on the arcs.
        std::vector<long long> piLeft(static_cast<std::size_t>(n)), piRight(static_cast<std::size_t>(n));
        for (int t = 0; t < n; ++t) {
            piLeft[static_cast<std::size_t>(t)] = flow.potential(left[static_cast<std::size_t>(t)]);
            piRight[static_cast<std::size_t>(t)] = flow.potential(right[static_cast<std::size_t>(t)]);
        }
        std::vector<double> u(static_cast<std::size_t>(n));
        for (int t = 0; t < n; ++t) u[static_cast<std::size_t>(t)] = -static_cast<double>(piLeft[static_cast<std::size_t>(t)]) / kScale;
        const double lb = dualBound(p, u, threads);
        const double value = static_cast<double>(flow.totalCost()) / kScale;
        // Arcs the potentials price below zero, the most negative of each right type.
        std::vector<std::vector<int>> priced(static_cast<std::size_t>(n));
        forEachType(n, threads, [&](int b) {
            std::vector<std::pair<long long, int>> neg;
            const long long vb = piRight[static_cast<std::size_t>(b)];
            for (int a = 0; a < n; ++a) {
                if (!p.allowed(a, b)) continue;
                const long long rc = fixed(a, b) + piLeft[static_cast<std::size_t>(a)] - vb;
                if (rc < 0) neg.emplace_back(rc, a);
            }
            const std::size_t keep = std::min(neg.size(), static_cast<std::size_t>(candidates));
            std::partial_sort(neg.begin(), neg.begin() + static_cast<std::ptrdiff_t>(keep), neg.end());
            for (std::size_t i = 0; i < keep; ++i) priced[static_cast<std::size_t>(b)].push_back(neg[i].second);
        });
        std::size_t added = 0;
        for (int b = 0; b < n; ++b) {
            auto& in = into[static_cast<std::size_t>(b)];
            for (const int a : priced[static_cast<std::size_t>(b)]) {
                if (!std::binary_search(in.begin(), in.end(), a)) {
                    in.insert(std::upper_bound(in.begin(), in.end(), a), a);
                    ++added;
                }
            }
        }
        if (lb > best.bound) best.bound = lb;
        best.transport = value;
        best.arcs = arcOf.size();
        best.rounds = round + 1;
        if (verbose) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "  round %d: arcs %zu, transport %.4f, LB(u) %.4f, priced arcs %zu, %.1f s\n", round,
                         arcOf.size(), value, lb, added, s);
        }
        if (added == 0) {
            // Flow left on the hub would mean that no assignment exists.
            for (Graph::ArcIt e(g); e != lemon::INVALID; ++e) {
                if (static_cast<std::size_t>(g.id(e)) >= arcOf.size() && flow.flow(e) != 0) {
                    std::fprintf(stderr, "pairBound: no assignment avoids pairs of sensitive records\n");
                    std::exit(1);
                }
            }
            return best;
        }
    }
}

// ---- Reading a table ----

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "pairBound: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

struct Table {
    std::vector<Hierarchy> levels;                   // per quasi-identifier, per value id
    std::vector<std::map<std::string, int>> idOf;    // per quasi-identifier
    std::vector<std::vector<int>> records;
    std::vector<char> sensitive;
};

Table readTable(const std::string& dir, const std::vector<std::string>& qi, const std::string& senAttr,
                const std::string& senValue) {
    std::string stem = dir;
    while (!stem.empty() && stem.back() == '/') stem.pop_back();
    stem = stem.substr(stem.find_last_of('/') == std::string::npos ? 0 : stem.find_last_of('/') + 1);
    Table t;
    for (const std::string& a : qi) {
        Hierarchy h;
        std::map<std::string, int> id;
        for (const std::string& line : readLines(dir + "/" + stem + "_hierarchy_" + a + ".csv")) {
            std::vector<std::string> row = split(line, ';');
            id.emplace(row[0], static_cast<int>(h.size()));
            h.push_back(std::move(row));
        }
        t.levels.push_back(std::move(h));
        t.idOf.push_back(std::move(id));
    }
    const std::vector<std::string> lines = readLines(dir + "/" + stem + ".csv");
    const std::vector<std::string> header = split(lines[0], ';');
    const auto column = [&](const std::string& name) {
        const auto it = std::find(header.begin(), header.end(), name);
        if (it == header.end()) {
            std::fprintf(stderr, "pairBound: no column %s\n", name.c_str());
            std::exit(1);
        }
        return static_cast<std::size_t>(it - header.begin());
    };
    std::vector<std::size_t> pos;
    for (const std::string& a : qi) pos.push_back(column(a));
    const std::size_t sen = column(senAttr);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = split(lines[i], ';');
        std::vector<int> r;
        for (std::size_t a = 0; a < qi.size(); ++a) r.push_back(t.idOf[a].at(cells[pos[a]]));
        t.records.push_back(std::move(r));
        t.sensitive.push_back(cells[sen] == senValue);
    }
    return t;
}

// The distortion of an output of the tool: every record's cells found among the
// ancestors of its own values.
double outputLoss(const Table& t, const std::string& path, const std::vector<std::string>& qi) {
    const std::vector<std::string> lines = readLines(path);
    const std::vector<std::string> header = split(lines[0], ';');
    double total = 0.0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = split(lines[i], ';');
        double s = 0.0;
        for (std::size_t a = 0; a < qi.size(); ++a) {
            const std::size_t c = static_cast<std::size_t>(std::find(header.begin(), header.end(), qi[a]) - header.begin());
            const auto& anc = t.levels[a][static_cast<std::size_t>(t.records[i - 1][a])];
            const auto l = std::find(anc.begin(), anc.end(), cells[c]) - anc.begin();
            s = s + cellCost(static_cast<int>(l), static_cast<int>(anc.size()));
        }
        total = total + s;
    }
    return total;
}

// ---- Self-check on toy tables ----

// The loss of one record of a group of the table's records, its common cells
// found level by level among the members' ancestors.
double memberLoss(const Table& t, const std::vector<int>& group) {
    double s = 0.0;
    for (std::size_t a = 0; a < t.levels.size(); ++a) {
        const auto ancestors = [&](int r) -> const std::vector<std::string>& {
            return t.levels[a][static_cast<std::size_t>(t.records[static_cast<std::size_t>(r)][a])];
        };
        std::size_t l = 0;
        while (!std::all_of(group.begin(), group.end(), [&](int r) { return ancestors(r)[l] == ancestors(group[0])[l]; })) ++l;
        s += cellCost(static_cast<int>(l), static_cast<int>(ancestors(group[0]).size()));
    }
    return s;
}

// The least loss of an assignment of every record to another, never a sensitive
// one to a sensitive one, over every permutation.
double leastAssignment(const Table& t) {
    const int n = static_cast<int>(t.records.size());
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    do {
        double c = 0.0;
        bool ok = true;
        for (int r = 0; r < n && ok; ++r) {
            const int s = order[static_cast<std::size_t>(r)];
            ok = s != r && !(t.sensitive[static_cast<std::size_t>(r)] && t.sensitive[static_cast<std::size_t>(s)]);
            c += memberLoss(t, {r, s});
        }
        if (ok) best = std::min(best, c);
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

// The least loss of a grouping into groups of two records or more, at most half
// of each sensitive, over every partition.
double leastGrouping(const Table& t) {
    const int n = static_cast<int>(t.records.size());
    double best = std::numeric_limits<double>::infinity();
    std::vector<int> group(static_cast<std::size_t>(n), -1);
    std::function<void(int, int)> place = [&](int r, int groups) {
        if (r == n) {
            double c = 0.0;
            for (int g = 0; g < groups; ++g) {
                std::vector<int> m;
                int sen = 0;
                for (int x = 0; x < n; ++x) {
                    if (group[static_cast<std::size_t>(x)] == g) {
                        m.push_back(x);
                        sen += t.sensitive[static_cast<std::size_t>(x)];
                    }
                }
                if (m.size() < 2 || 2 * sen > static_cast<int>(m.size())) return;
                c += memberLoss(t, m) * static_cast<double>(m.size());
            }
            best = std::min(best, c);
            return;
        }
        for (int g = 0; g <= groups; ++g) {
            group[static_cast<std::size_t>(r)] = g;
            place(r + 1, std::max(groups, g + 1));
        }
    };
    place(0, 0);
    return best;
}

int selfCheck() {
    // Two small hierarchies: four values in three levels, three in three.
    const Hierarchy a = {{"1", "1-2", "*"}, {"2", "1-2", "*"}, {"3", "3-4", "*"}, {"4", "3-4", "*"}};
    const Hierarchy b = {{"x", "xy", "*"}, {"y", "xy", "*"}, {"z", "z", "*"}};
    std::mt19937 rng(12);
    int failed = 0;
    int checked = 0;
    for (int c = 0; c < 60; ++c) {
        const int n = 4 + c % 5;
        Table t;
        t.levels = {a, b};
        for (int r = 0; r < n; ++r) {
            // Few distinct values, so that types hold several records.
            t.records.push_back({static_cast<int>(rng() % (c % 2 ? 2 : 4)), static_cast<int>(rng() % 3)});
            t.sensitive.push_back(static_cast<char>(rng() % 3 == 0));
        }
        int sen = 0;
        for (const char s : t.sensitive) sen += s;
        if (2 * sen > n) continue;
        const Problem p = makeProblem(t.levels, t.records, t.sensitive);
        // One candidate per type, so that pricing must find the rest.
        const Bound got = solve(p, 1, 1, false);
        const double assignment = leastAssignment(t);
        const double grouping = leastGrouping(t);
        const bool ok = std::abs(got.bound - assignment) < 1e-6 && got.bound <= grouping + 1e-9;
        failed += !ok;
        ++checked;
        if (!ok || c < 8) {
            std::printf("toy %d (%d records, %d types): bound %.6f assignment %.6f grouping %.6f %s\n", c, n, p.noOfType(),
                        got.bound, assignment, grouping, ok ? "ok" : "FAILS");
        }
    }
    std::printf("self-check on %d tables: %s\n", checked, failed ? "FAILS" : "ok");
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "examples/adult";
    std::string qiList = "sex,age,race,marital-status,education,native-country,workclass,occupation";
    std::string senAttr = "salary-class";
    std::string senValue = ">50K";
    std::string check;
    int candidates = 30;
    int threads = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&] {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pairBound: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return std::string(argv[++i]);
        };
        if (arg == "--self-check") return selfCheck();
        if (arg == "--dir") dir = next();
        else if (arg == "--qi") qiList = next();
        else if (arg == "--sensitive") senAttr = next();
        else if (arg == "--sensitive-value") senValue = next();
        else if (arg == "--candidates") candidates = std::stoi(next());
        else if (arg == "--threads") threads = std::stoi(next());
        else if (arg == "--check") check = next();
        else {
            std::fprintf(stderr, "usage: pairBound [--dir DIR] [--qi A,B,..] [--sensitive A] [--sensitive-value V] "
                                 "[--candidates N] [--threads N] [--check OUTPUT] [--self-check]\n");
            return 2;
        }
    }
    const std::vector<std::string> qi = split(qiList, ',');
    const Table t = readTable(dir, qi, senAttr, senValue);
    if (!check.empty()) {
        std::printf("distortion of %s: %.4f\n", check.c_str(), outputLoss(t, check, qi));
        return 0;
    }
    const Problem p = makeProblem(t.levels, t.records, t.sensitive);
    std::fprintf(stderr, "%zu records, %d types\n", t.records.size(), p.noOfType());
    const auto start = std::chrono::steady_clock::now();
    const Bound b = solve(p, candidates, threads, true);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("k=2 alpha>=1/2 transport %.4f lower bound %.4f (%d rounds, %zu arcs, %.0f s)\n", b.transport, b.bound,
                b.rounds, b.arcs, s);
    return 0;
}
