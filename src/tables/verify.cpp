#include "tables/verify.h"

#include <map>
#include <unordered_map>

#include "loss/distortion.h"

namespace {

constexpr int kListed = 10;  // record problems listed before the rest are only counted

struct Group {
    std::vector<int> record;  // data record indices, in table order
    int noOfSen = 0;
};

// The records of the anonymised table whose columns do not match the original:
// returns false after writing what is wrong.
bool checkRecords(const VerifyRequest& request, const LabelledTable& original, const CsvTable& anonymised,
                  std::vector<std::vector<int>>& level, std::FILE* out) {
    const std::string& anonymisedPath = request.anonymisedPath;
    const CsvRecord& header = original.table.record.front();
    if (anonymised.record.empty() || anonymised.record.front().field != header.field) {
        std::fprintf(out, "FAIL %s: the header differs from the original's\n", anonymisedPath.c_str());
        return false;
    }
    int problems = 0;
    const auto problem = [&](const CsvRecord& r, const std::string& text) {
        if (++problems <= kListed) std::fprintf(out, "FAIL %s%s\n", atLine(anonymisedPath, r.line).c_str(), text.c_str());
    };
    const int n = noOfRecords(original);
    const int m = static_cast<int>(anonymised.record.size()) - 1;
    if (m != n) {
        std::fprintf(out, "FAIL %s: %d records, the original has %d: records were %s\n", anonymisedPath.c_str(), m, n,
                     m < n ? "dropped" : "added");
        ++problems;
    }
    std::vector<int> qiOfColumn(header.field.size(), -1);
    for (std::size_t q = 0; q < original.qiColumn.size(); ++q) qiOfColumn[static_cast<std::size_t>(original.qiColumn[q])] = static_cast<int>(q);
    level.assign(static_cast<std::size_t>(std::min(n, m)), {});
    for (int i = 0; i < std::min(n, m); ++i) {
        const CsvRecord& a = anonymised.record[static_cast<std::size_t>(i) + 1];
        const CsvRecord& o = original.table.record[static_cast<std::size_t>(i) + 1];
        if (a.field.size() != header.field.size()) {
            problem(a, std::to_string(a.field.size()) + " fields, the header has " + std::to_string(header.field.size()));
            continue;
        }
        level[static_cast<std::size_t>(i)].resize(original.qiColumn.size());
        for (std::size_t c = 0; c < header.field.size(); ++c) {
            const int q = qiOfColumn[c];
            const std::string where = "record " + std::to_string(i + 1) + " (original line " + std::to_string(o.line) +
                                      "), column '" + header.field[c] + "': '" + a.field[c] + "' ";
            if (q < 0) {
                if (a.field[c] != o.field[c]) problem(a, where + "differs from the original '" + o.field[c] + "'");
                continue;
            }
            const LabelHierarchy& h = original.hierarchy[static_cast<std::size_t>(q)];
            const int l = ancestorLevel(h, original.leaf[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)], a.field[c]);
            if (l < 0) problem(a, where + "is not the original '" + o.field[c] + "' nor one of its generalisations");
            level[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)] = l;
        }
    }
    if (problems > kListed) std::fprintf(out, "FAIL ... and %d more record problems\n", problems - kListed);
    return problems == 0;
}

std::string describeGroup(const LabelledTable& original, const CsvTable& anonymised, const Group& g,
                          const std::vector<std::string>& qiNames) {
    std::string text = std::to_string(g.record.size()) + (g.record.size() == 1 ? " record, line" : " records, lines");
    for (const int r : g.record) {
        text += ' ';
        text += std::to_string(anonymised.record[static_cast<std::size_t>(r) + 1].line);
    }
    text += ":";
    const CsvRecord& first = anonymised.record[static_cast<std::size_t>(g.record.front()) + 1];
    for (std::size_t q = 0; q < original.qiColumn.size(); ++q) {
        text += " " + qiNames[q] + "=" + first.field[static_cast<std::size_t>(original.qiColumn[q])];
    }
    return text;
}

}  // namespace

bool verifyTable(const VerifyRequest& request, std::FILE* out, bool& holds, std::string& error) {
    const TableArgs& args = request.args;
    if (request.alpha && args.sensitiveName.empty()) {
        error = "--alpha needs --sensitive and --sensitive-value\n";
        return false;
    }
    const std::optional<LabelledTable> original = loadLabelledTable(args, error);
    if (!original) return false;
    const std::optional<CsvTable> anonymised =
        readCsv(request.anonymisedPath, args.delimiter != 0 ? args.delimiter : original->table.delimiter, error);
    if (!anonymised) return false;

    const std::size_t noOfQi = original->qiColumn.size();
    std::fprintf(out, "verify: %s against %s, k=%d", request.anonymisedPath.c_str(), args.tablePath.c_str(), request.k);
    if (request.alpha) std::fprintf(out, ", alpha=%g", *request.alpha);
    std::fprintf(out, "\n");
    std::vector<std::vector<int>> level;
    holds = checkRecords(request, *original, *anonymised, level, out);
    if (!holds) {
        std::fprintf(out, "result: FAILS: the anonymised table is not a generalisation of the original, record by record\n");
        return true;
    }
    const int n = noOfRecords(*original);
    std::fprintf(out, "records: %d, each in its original place, every quasi-identifier its original value or a generalisation of it\n", n);

    // Groups of records with equal quasi-identifier labels, in order of first record.
    std::vector<Group> groups;
    std::unordered_map<std::string, int> groupOf;
    std::vector<int> groupOfRecord(static_cast<std::size_t>(n));
    double ncp = 0.0;
    int fullySuppressed = 0;
    for (int r = 0; r < n; ++r) {
        const CsvRecord& a = anonymised->record[static_cast<std::size_t>(r) + 1];
        std::string key;
        bool suppressed = true;
        for (std::size_t q = 0; q < noOfQi; ++q) {
            const std::string& label = a.field[static_cast<std::size_t>(original->qiColumn[q])];
            key += label;
            key += '\x1f';
            const LabelHierarchy& h = original->hierarchy[q];
            const std::size_t l = static_cast<std::size_t>(level[static_cast<std::size_t>(r)][q]);
            const int total = static_cast<int>(h.label[0].size());
            const int under = h.leaves[l][static_cast<std::size_t>(h.code[l].at(label))];
            if (total > 1) ncp += static_cast<double>(under - 1) / static_cast<double>(total - 1);
            suppressed = suppressed && static_cast<int>(l) == h.noOfLevel() - 1;
        }
        fullySuppressed += suppressed ? 1 : 0;
        const auto [it, added] = groupOf.try_emplace(key, static_cast<int>(groups.size()));
        if (added) groups.emplace_back();
        Group& g = groups[static_cast<std::size_t>(it->second)];
        g.record.push_back(r);
        groupOfRecord[static_cast<std::size_t>(r)] = it->second;
        if (original->sensitiveColumn >= 0 &&
            a.field[static_cast<std::size_t>(original->sensitiveColumn)] == args.sensitiveValue) {
            ++g.noOfSen;
        }
    }

    // The distortion of the run's measure, from the level of every cell: one class
    // per group and combination of levels.
    Config config;
    config.noOfAttr = static_cast<int>(noOfQi) + 1;
    GenTable genTable(noOfQi + 1);
    for (std::size_t q = 0; q < noOfQi; ++q) genTable[q].noOfLevel = original->hierarchy[q].noOfLevel();
    EqClass classes = new_equivalenceClass();
    {
        std::map<std::pair<int, std::vector<int>>, EqTuple> byLevels;
        for (int r = 0; r < n; ++r) {
            EqTuple& c = byLevels[{groupOfRecord[static_cast<std::size_t>(r)], level[static_cast<std::size_t>(r)]}];
            if (c.value.empty()) {
                for (const int l : level[static_cast<std::size_t>(r)]) c.value.push_back(Dimension{0, l});
                c.value.push_back(Dimension{});
            }
            c.member.push_back(r);
        }
        for (auto& [key, c] : byLevels) insertEqTupleIntoEqClass(classes, std::move(c));
    }
    const double distortion = calculateDistortion(classes, config, genTable);

    std::size_t smallest = groups.front().record.size();
    long long discernibility = 0;
    int below = 0;
    int belowRecords = 0;
    int aboveAlpha = 0;
    double largestShare = 0.0;
    for (const Group& g : groups) {
        const std::size_t size = g.record.size();
        smallest = std::min(smallest, size);
        discernibility += static_cast<long long>(size) * static_cast<long long>(size);
        if (static_cast<int>(size) < request.k) {
            ++below;
            belowRecords += static_cast<int>(size);
        }
        const double share = static_cast<double>(g.noOfSen) / static_cast<double>(size);
        largestShare = std::max(largestShare, share);
        if (request.alpha && share > *request.alpha) ++aboveAlpha;
    }
    std::fprintf(out, "groups: %zu\nsmallest group: %zu records\n", groups.size(), smallest);
    if (below == 0) {
        std::fprintf(out, "groups below k=%d: none\n", request.k);
    } else {
        std::fprintf(out, "groups below k=%d: %d, holding %d records:\n", request.k, below, belowRecords);
        for (const Group& g : groups) {
            if (static_cast<int>(g.record.size()) < request.k) {
                std::fprintf(out, "  %s\n", describeGroup(*original, *anonymised, g, args.qiNames).c_str());
            }
        }
    }
    std::fprintf(out, "fully suppressed records (every quasi-identifier at its top value): %d\n", fullySuppressed);
    if (original->sensitiveColumn >= 0) {
        std::fprintf(out, "largest sensitive share: %.4f ('%s' in column %s)\n", largestShare,
                     args.sensitiveValue.c_str(), args.sensitiveName.c_str());
    }
    if (request.alpha) {
        if (aboveAlpha == 0) {
            std::fprintf(out, "groups above alpha=%g: none\n", *request.alpha);
        } else {
            std::fprintf(out, "groups above alpha=%g: %d%s\n", *request.alpha, aboveAlpha,
                         aboveAlpha > kListed ? ", the first ten:" : ":");
            int listed = 0;
            for (const Group& g : groups) {
                const double share = static_cast<double>(g.noOfSen) / static_cast<double>(g.record.size());
                if (share > *request.alpha && listed++ < kListed) {
                    std::fprintf(out, "  share %.4f, %s\n", share,
                                 describeGroup(*original, *anonymised, g, args.qiNames).c_str());
                }
            }
        }
    }
    std::fprintf(out, "distortion: %.4f\n", distortion);
    std::fprintf(out, "normalised certainty penalty: %.2f%%\n",
                 100.0 * ncp / (static_cast<double>(n) * static_cast<double>(noOfQi)));
    std::fprintf(out, "discernibility metric: %lld\n", discernibility);
    std::fprintf(out, "average group size / k: %.4f\n",
                 static_cast<double>(n) / static_cast<double>(groups.size()) / static_cast<double>(request.k));

    holds = below == 0 && aboveAlpha == 0;
    if (holds) {
        std::fprintf(out, "result: holds: every group has at least %d records", request.k);
        if (request.alpha) std::fprintf(out, " and a sensitive share of at most %g", *request.alpha);
        std::fprintf(out, "\n");
    } else {
        std::fprintf(out, "result: FAILS:");
        if (below > 0) std::fprintf(out, " %d groups below k=%d", below, request.k);
        if (below > 0 && aboveAlpha > 0) std::fprintf(out, ";");
        if (aboveAlpha > 0) std::fprintf(out, " %d groups above alpha=%g", aboveAlpha, *request.alpha);
        std::fprintf(out, "\n");
    }
    return true;
}
