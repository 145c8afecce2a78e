/*
 * Checks an anonymised table against its original and measures how well it meets the bounds.
 * verifyTable loads both tables, checkRecords compares them row by row and reportChecked prints
 * the findings; only a table without record problems goes on to be grouped and measured. The two
 * halves are joined by `level`, one row per record and one entry per quasi-identifier, which
 * checkRecord fills and groupRecords uses to look up labels. Record numbers in the code start at 0
 * while record 0 of a CsvTable is its header, hence the + 1 at the accesses.
 */
#include "tables/verify.h"

#include <unordered_map>

#include "run/progress.h"

namespace {

// Also limits the groups above alpha in printMeasures, whose text spells out "the first ten" and
// has to change along with this number.
constexpr int kListed = 10;  // record problems listed before the rest are only counted

// Checks the anonymised table record by record against the original: returns the
// problems, the first few listed, and sets the hierarchy level of every cell.
std::vector<std::string> checkRecords(const VerifyRequest& request, const LabelledTable& original,
                                      const CsvTable& anonymised, std::vector<std::vector<int>>& level) {
    const std::string& anonymisedPath = request.anonymisedPath;
    // With another header the columns cannot be paired, so this is the only problem reported and
    // `level` stays empty.
    if (!sameHeader(original, anonymised)) return {headerProblem(request)};
    ProblemList problems;
    const int n = noOfRecords(original);
    // Not negative, because sameHeader has made sure that there is a header record.
    const int m = static_cast<int>(anonymised.record.size()) - 1;
    Progress progress = beginProgress("records checked", std::min(n, m), false);
    // The rows both tables have are still checked: with 100 and 98 records, the first 98. A record
    // missing in the middle shifts those after it, so they may be reported as well.
    if (m != n) addProblem(problems, countProblem(request, n, m));
    const std::vector<int> qiOfColumn = qiOfColumns(original);
    level.assign(static_cast<std::size_t>(std::min(n, m)), {});
    for (int i = 0; i < std::min(n, m); ++i) {
        showProgress(progress, i);
        checkRecord(original, i, i + 1, anonymised.record[static_cast<std::size_t>(i) + 1], anonymisedPath, qiOfColumn,
                    level[static_cast<std::size_t>(i)], problems);
    }
    clearProgress(progress);
    return listedProblems(problems);
}

std::string describeGroup(const CsvTable& anonymised, const RecordGroup& g, const std::vector<std::string>& qiNames) {
    std::string text = std::to_string(g.record.size()) + (g.record.size() == 1 ? " record, line" : " records, lines");
    for (const int r : g.record) {
        text += ' ';
        text += std::to_string(anonymised.record[static_cast<std::size_t>(r) + 1].line);
    }
    text += ":";
    for (std::size_t q = 0; q < g.cell.size(); ++q) text += " " + qiNames[q] + "=" + g.cell[q];
    return text;
}

// The groups below k and above alpha, with their lines, and the figures up to the verdict.
void printMeasures(std::FILE* out, const CsvTable& anonymised, const GroupedTable& t, const TableFigures& f) {
    std::fprintf(out, "groups: %d\nsmallest group: %d records\n", f.groups, f.smallestGroup);
    if (f.groupsBelowK == 0) {
        std::fprintf(out, "groups below k=%d: none\n", f.k);
    } else {
        std::fprintf(out, "groups below k=%d: %d, holding %d records:\n", f.k, f.groupsBelowK, f.recordsBelowK);
        // Every group below k is listed, without the limit that applies to the groups above alpha.
        for (const RecordGroup& g : t.group) {
            if (static_cast<int>(g.record.size()) < f.k) {
                std::fprintf(out, "  %s\n", describeGroup(anonymised, g, f.qiName).c_str());
            }
        }
    }
    std::fprintf(out, "fully suppressed records (every quasi-identifier at its top value): %d\n", f.fullySuppressed);
    if (f.sensitive) {
        std::fprintf(out, "largest sensitive share: %.4f ('%s' in column %s)\n", f.sensitive->largestShare,
                     f.sensitiveValue.c_str(), f.sensitiveName.c_str());
    }
    if (f.alpha) {
        // Relies on measureTable filling both values whenever alpha is set; verifyTable has
        // already refused an alpha without a sensitive column.
        const int aboveAlpha = *f.sensitive->groupsAboveAlpha;
        if (aboveAlpha == 0) {
            std::fprintf(out, "groups above alpha=%g: none\n", *f.alpha);
        } else {
            std::fprintf(out, "groups above alpha=%g: %d%s\n", *f.alpha, aboveAlpha,
                         aboveAlpha > kListed ? ", the first ten:" : ":");
            int listed = 0;
            for (const RecordGroup& g : t.group) {
                const double share = shareOf(summaryOf(t, g));
                // `listed` advances only for groups above alpha, since && skips it for the others.
                // The groups shown are the first ten in table order, not the ten with the largest
                // shares.
                if (share > *f.alpha && listed++ < kListed) {
                    std::fprintf(out, "  share %.4f, %s\n", share, describeGroup(anonymised, g, f.qiName).c_str());
                }
            }
        }
    }
    std::fprintf(out, "distortion: %.4f\n", f.distortion);
    std::fprintf(out, "normalised certainty penalty: %.2f%%\n", f.ncpPercent);
    std::fprintf(out, "discernibility metric: %lld\n", f.discernibility);
    std::fprintf(out, "average group size / k: %.4f\n", f.averageGroupSizeOverK);
}

// An empty whole gives 0 instead of a division by zero. Starting with 100.0 keeps the arithmetic
// in floating point: 3 of 8 is 37.5.
double percentOf(int part, int whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

// The figures that follow the verdict: risk, diversity, loss per attribute, group sizes.
void printDetails(std::FILE* out, const TableFigures& f) {
    std::fprintf(out, "prosecutor risk: highest %.4f, average %.4f\n", f.highestRisk, f.averageRisk);
    std::fprintf(out, "records at risk above 1/k: %d (%.2f%%)\n", f.recordsAboveOneOverK,
                 percentOf(f.recordsAboveOneOverK, f.records));
    std::fprintf(out, "records at risk above 0.2: %d (%.2f%%)\n", f.recordsAboveFifth,
                 percentOf(f.recordsAboveFifth, f.records));
    if (f.sensitive) {
        std::fprintf(out, "distinct l-diversity: %d\nentropy l-diversity: %.4f\n", f.sensitive->distinctL,
                     f.sensitive->entropyL);
    }
    std::fprintf(out, "per quasi-identifier: share of the distortion, NCP, records at level 0, 1, ...\n");
    for (const QiFigures& q : f.qi) {
        std::fprintf(out, "  %s: %.2f%%, %.2f%%,", q.name.c_str(), 100.0 * q.distortionShare, q.ncpPercent);
        // The position is the level: the first number counts the records at level 0, the next
        // those at level 1.
        for (const int records : q.recordsAtLevel) std::fprintf(out, " %d", records);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "group sizes: groups (records)\n");
    for (const SizeBin& b : f.sizeHistogram) {
        // A `to` of 0 marks a bin without an upper end: from 50 to 0 prints "50+", from 5 to 5
        // prints "5", and from 5 to 9 prints "5-9".
        if (b.to == 0) {
            std::fprintf(out, "  %lld+: %d (%d)\n", b.from, b.groups, b.records);
        } else if (b.from == b.to) {
            std::fprintf(out, "  %lld: %d (%d)\n", b.from, b.groups, b.records);
        } else {
            std::fprintf(out, "  %lld-%lld: %d (%d)\n", b.from, b.to, b.groups, b.records);
        }
    }
}

}  // namespace

// Names and order of the columns must both agree. The test for an empty table comes first because
// front() needs a record.
bool sameHeader(const LabelledTable& original, const CsvTable& anonymised) {
    return !anonymised.record.empty() && anonymised.record.front().field == original.table.record.front().field;
}

std::string headerProblem(const VerifyRequest& request) {
    return request.anonymisedPath + ": the header differs from the original's";
}

// Meant for counts that differ; equal ones would be described as "added".
std::string countProblem(const VerifyRequest& request, std::int64_t original, std::int64_t anonymised) {
    return request.anonymisedPath + ": " + std::to_string(anonymised) + " records, the original has " +
           std::to_string(original) + ": records were " + (anonymised < original ? "dropped" : "added");
}

// Counts every problem but keeps the text of the first ten only, so a table that is wrong
// throughout does not fill the memory with messages.
void addProblem(ProblemList& problems, const std::string& text) {
    if (++problems.count <= kListed) problems.listed.push_back(text);
}

// With 13 problems this returns the ten kept texts and "... and 3 more record problems". The
// closing line goes into a copy, so the list itself can still grow.
std::vector<std::string> listedProblems(const ProblemList& problems) {
    std::vector<std::string> listed = problems.listed;
    if (problems.count > kListed) listed.push_back("... and " + std::to_string(problems.count - kListed) + " more record problems");
    return listed;
}

// Inverts qiColumn: with four columns and qiColumn {2, 0} the result is {1, -1, 0, -1}, where -1
// marks a column that is no quasi-identifier.
std::vector<int> qiOfColumns(const LabelledTable& original) {
    std::vector<int> qiOfColumn(original.table.record.front().field.size(), -1);
    for (std::size_t q = 0; q < original.qiColumn.size(); ++q) qiOfColumn[static_cast<std::size_t>(original.qiColumn[q])] = static_cast<int>(q);
    return qiOfColumn;
}

// `i` selects the row of `original`, while `number` is used only in the messages. Each wrong cell
// adds a problem of its own, so one record can contribute several.
void checkRecord(const LabelledTable& original, int i, std::int64_t number, const CsvRecord& a,
                 const std::string& anonymisedPath, const std::vector<int>& qiOfColumn, std::vector<int>& level,
                 ProblemList& problems) {
    const CsvRecord& header = original.table.record.front();
    const CsvRecord& o = original.table.record[static_cast<std::size_t>(i) + 1];
    const auto problem = [&](const std::string& text) { addProblem(problems, atLine(anonymisedPath, a.line) + text); };
    // Without matching fields the cells cannot be compared. `level` is left as it came, which is
    // why a table with such a record must not reach groupRecords; the problem added here keeps it
    // out.
    if (a.field.size() != header.field.size()) {
        problem(std::to_string(a.field.size()) + " fields, the header has " + std::to_string(header.field.size()));
        return;
    }
    level.resize(original.qiColumn.size());
    for (std::size_t c = 0; c < header.field.size(); ++c) {
        const int q = qiOfColumn[c];
        const std::string where = "record " + std::to_string(number) + " (original line " + std::to_string(o.line) +
                                  "), column '" + header.field[c] + "': '" + a.field[c] + "' ";
        // Columns outside the quasi-identifiers, the sensitive one included, must be exactly as in
        // the original.
        if (q < 0) {
            if (a.field[c] != o.field[c]) problem(where + "differs from the original '" + o.field[c] + "'");
            continue;
        }
        const LabelHierarchy& h = original.hierarchy[static_cast<std::size_t>(q)];
        // Searches upwards from the record's own leaf, so a label that exists in the hierarchy but
        // covers other values is rejected too.
        const int l = ancestorLevel(h, original.leaf[static_cast<std::size_t>(i)][static_cast<std::size_t>(q)], a.field[c]);
        if (l < 0) problem(where + "is not the original '" + o.field[c] + "' nor one of its generalisations");
        // A negative level is stored as well. groupRecords uses the levels as indices, so it may
        // run only when no problem was found.
        level[static_cast<std::size_t>(q)] = l;
    }
}

// Groups the records with equal quasi-identifier labels, in order of first record.
static GroupedTable groupRecords(const VerifyRequest& request, const LabelledTable& original, const CsvTable& anonymised,
                          std::vector<std::vector<int>> level) {
    GroupedTable t;
    const std::size_t noOfQi = original.qiColumn.size();
    for (std::size_t q = 0; q < noOfQi; ++q) {
        const LabelHierarchy& h = original.hierarchy[q];
        // The lowest level has one label per distinct value, so its size is the number of leaves
        // of the whole hierarchy.
        t.qi.push_back(QiScale{request.args.qiNames[q], h.noOfLevel(), static_cast<int>(h.label[0].size())});
    }
    // The original's count serves for both tables, since a difference would have been a record
    // problem and ended the report earlier.
    const int n = noOfRecords(original);
    std::unordered_map<std::string, int> groupOf;
    t.groupOfRecord.resize(static_cast<std::size_t>(n));
    t.leavesUnder.resize(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        const CsvRecord& a = anonymised.record[static_cast<std::size_t>(r) + 1];
        std::string key;
        for (std::size_t q = 0; q < noOfQi; ++q) {
            const std::string& label = a.field[static_cast<std::size_t>(original.qiColumn[q])];
            key += label;
            // The separator keeps neighbouring labels apart: without it "a", "bc" and "ab", "c"
            // would both give the key "abc" and fall into one group.
            key += '\x1f';
            const LabelHierarchy& h = original.hierarchy[q];
            const std::size_t l = static_cast<std::size_t>(level[static_cast<std::size_t>(r)][q]);
            // Finds the label's index at its level and from that how many leaves it covers. at()
            // throws for an unknown label, but checkRecord has already found this one at that
            // level.
            t.leavesUnder[static_cast<std::size_t>(r)].push_back(h.leaves[l][static_cast<std::size_t>(h.code[l].at(label))]);
        }
        // A new key takes the next free group number; a known key keeps its own and `added` is
        // false. The first record thus opens group 0, and an equal second one joins it.
        const auto [it, added] = groupOf.try_emplace(key, static_cast<int>(t.group.size()));
        if (added) {
            RecordGroup g;
            for (std::size_t q = 0; q < noOfQi; ++q) g.cell.push_back(a.field[static_cast<std::size_t>(original.qiColumn[q])]);
            t.group.push_back(std::move(g));
        }
        // Records are visited in table order, so the indices within a group ascend.
        t.group[static_cast<std::size_t>(it->second)].record.push_back(r);
        t.groupOfRecord[static_cast<std::size_t>(r)] = it->second;
        // Without a sensitive column the index is negative and the list stays empty.
        if (original.sensitiveColumn >= 0) t.sensitive.push_back(a.field[static_cast<std::size_t>(original.sensitiveColumn)]);
    }
    // Moved only now, because the loop above still reads the parameter.
    t.level = std::move(level);
    t.sensitiveValue = request.args.sensitiveValue;
    return t;
}

// Replaces the whole of `figures` first, so that nothing from an earlier use remains, then prints
// the opening line of the report before any record is checked.
void startFigures(const VerifyRequest& request, std::FILE* out, TableFigures& figures) {
    const TableArgs& args = request.args;
    figures = TableFigures{};
    figures.anonymisedPath = request.anonymisedPath;
    figures.originalPath = args.tablePath;
    figures.k = request.k;
    figures.alpha = request.alpha;
    figures.qiName = args.qiNames;
    figures.sensitiveName = args.sensitiveName;
    figures.sensitiveValue = args.sensitiveValue;
    std::fprintf(out, "verify: %s against %s, k=%d", request.anonymisedPath.c_str(), args.tablePath.c_str(), request.k);
    if (request.alpha) std::fprintf(out, ", alpha=%g", *request.alpha);
    std::fprintf(out, "\n");
}

void reportChecked(const VerifyRequest& request, const LabelledTable& original, const CsvTable& anonymised,
                   std::vector<std::vector<int>> level, std::FILE* out, TableFigures& figures) {
    // Grouping stops here for a table with problems: its levels may be negative or absent, and its
    // record count may differ from the original's. The measured figures then keep their initial
    // values.
    if (!figures.recordProblems.empty()) {
        for (const std::string& p : figures.recordProblems) std::fprintf(out, "FAIL %s\n", p.c_str());
        std::fprintf(out, "result: %s\n", verdictText(figures).c_str());
        return;
    }
    std::fprintf(out, "records: %d, each in its original place, every quasi-identifier its original value or a generalisation of it\n",
                 noOfRecords(original));
    const GroupedTable grouped = groupRecords(request, original, anonymised, std::move(level));
    // Has to come before the printing below, which reads the figures it fills in.
    measureTable(grouped, figures);
    printMeasures(out, anonymised, grouped, figures);
    std::fprintf(out, "result: %s\n", verdictText(figures).c_str());
    printDetails(out, figures);
}

bool verifyTable(const VerifyRequest& request, std::FILE* out, TableFigures& figures, std::string& error) {
    const TableArgs& args = request.args;
    // Repeated from checkPublishRequest, because a caller may come here without passing through
    // the publish step.
    if (request.alpha && args.sensitiveName.empty()) {
        error = "--alpha needs --sensitive and --sensitive-value\n";
        return false;
    }
    const std::optional<LabelledTable> original = loadLabelledTable(args, error);
    if (!original) return false;
    // A delimiter of 0 means that none was given; the anonymised table is then read with the one
    // the original was read with.
    const std::optional<CsvTable> anonymised =
        readCsv(request.anonymisedPath, args.delimiter != 0 ? args.delimiter : original->table.delimiter, error);
    if (!anonymised) return false;
    startFigures(request, out, figures);
    std::vector<std::vector<int>> level;
    // Must be set before reportChecked, which decides by this list whether the table is measured
    // at all.
    figures.recordProblems = checkRecords(request, *original, *anonymised, level);
    reportChecked(request, *original, *anonymised, std::move(level), out, figures);
    // True means only that the check could be carried out. Callers must look at recordProblems and
    // `holds` to learn how it went.
    return true;
}
