/*
 * Turns a labelled table into the five input files of a run. encodeTable first does the work that
 * depends on the data (loading, the sensitive flags, the dictionary), and only then lets
 * writeCodedSet touch the folder. Each file is a name with a callback that prints into an already
 * opened pending file, so the writers know nothing of folders or of putting files in place. They
 * must agree on one numbering: quasi-identifiers in hierarchy order, then the sensitive attribute.
 */
#include "tables/encode.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tables/dictionary.h"
#include "tables/pendingFile.h"

namespace {

// 1 for the records with the sensitive value, 0 for the others (for all of them
// without a sensitive column); nothing when no record has it.
std::optional<std::vector<int>> sensitiveFlags(const LabelledTable& t, const TableArgs& args, std::string& error) {
    std::vector<int> sensitive;
    // Record 0 is the header, so flag r belongs to record r + 1.
    if (t.sensitiveColumn < 0) return std::vector<int>(t.table.record.size() - 1, 0);  // no sensitive column
    for (std::size_t r = 1; r < t.table.record.size(); ++r) {
        const CsvRecord& record = t.table.record[r];
        sensitive.push_back(record.field[static_cast<std::size_t>(t.sensitiveColumn)] == args.sensitiveValue ? 1 : 0);
    }
    if (std::find(sensitive.begin(), sensitive.end(), 1) == sensitive.end()) {
        error = args.tablePath + ": no record has the sensitive value '" + args.sensitiveValue + "' in column '" +
                args.sensitiveName + "'\n";
        return std::nullopt;
    }
    return sensitive;
}

void writeTuples(std::FILE* out, const LabelledTable& t, const std::vector<int>& sensitive) {
    for (std::size_t r = 0; r < sensitive.size(); ++r) {
        // leaf and sensitive are both indexed by data record; codes 3 and 0 with flag 1 give the
        // line "3 0 1".
        for (const int code : t.leaf[r]) std::fprintf(out, "%d ", code);
        std::fprintf(out, "%d\n", sensitive[r]);
    }
}

void writeValueCounts(std::FILE* out, const LabelledTable& t) {
    // Level 0 holds the original values, so hierarchies with 5 and 12 of them give "5 12 2", the 2
    // standing for the sensitive codes 0 and 1.
    for (const LabelHierarchy& h : t.hierarchy) std::fprintf(out, "%zu ", h.label[0].size());
    std::fprintf(out, "2\n");
}

void writeConf(std::FILE* out, const EncodeRequest& request, const LabelledTable& t) {
    const std::size_t noOfQi = t.qiColumn.size();
    // The values go out without names, so their order is the format. Keep %.9g for alpha in step
    // with codedAlpha, which repeats this printing.
    std::fprintf(out, "%d\n%d\n%zu\n%s\n%s\n%s\nanonymised.csv\n%.9g\n1\n%zu\n", request.k, noOfRecords(t),
                 noOfQi + 1, kTupleFile, kValueCountFile, kHierarchyFile, request.alpha, noOfQi);
}

Dictionary dictionaryOf(const TableArgs& args, const LabelledTable& t) {
    Dictionary d;
    d.tablePath = args.tablePath;
    d.delimiter = t.table.delimiter;
    d.name = args.qiNames;
    d.name.push_back(args.sensitiveName);
    d.column = t.qiColumn;
    d.column.push_back(t.sensitiveColumn);
    d.sensitiveValue = args.sensitiveValue;
    for (const LabelHierarchy& h : t.hierarchy) {
        d.noOfLevel.push_back(h.noOfLevel());
        d.label.push_back(h.label);
    }
    return d;
}

struct CodedFile {
    const char* name;
    std::function<void(std::FILE*)> write;
};

// Writes every file aside, then puts them all in place, or none of them.
bool writeCodedSet(const std::string& folder, const std::vector<CodedFile>& files, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = folder + ": cannot create the folder: " + made.message() + "\n";
        return false;
    }
    std::vector<PendingFile> pending;
    for (const CodedFile& f : files) {
        std::optional<PendingFile> file = beginPendingFile((std::filesystem::path(folder) / f.name).string(), error);
        // Files already begun are dropped here, since none of the set may be put in place without
        // the rest.
        if (!file) {
            for (PendingFile& p : pending) abandonPendingFile(p);
            return false;
        }
        f.write(file->file);
        pending.push_back(*file);
    }
    return commitPendingFiles(pending, error);
}

}  // namespace

void writeCodedHierarchy(std::FILE* out, const std::vector<LabelHierarchy>& hierarchy) {
    // The count is printed ahead of the entries, so it is summed first: parent lists of 3 and 2
    // codes give 3 + 2 + 2 = 7.
    std::size_t entries = 2;  // the sensitive attribute's two
    for (const LabelHierarchy& h : hierarchy) {
        std::fprintf(out, "%d\n", h.noOfLevel());
        for (const std::vector<int>& parent : h.parent) entries += parent.size();
    }
    std::fprintf(out, "2\n\n%zu\n", entries);
    for (std::size_t a = 0; a < hierarchy.size(); ++a) {
        const LabelHierarchy& h = hierarchy[a];
        for (std::size_t l = 0; l < h.parent.size(); ++l) {
            for (std::size_t c = 0; c < h.parent[l].size(); ++c) {
                std::fprintf(out, "%zu %zu %zu %zu %d\n", a, l, c, l + 1, h.parent[l][c]);
            }
        }
    }
    // These are the two entries counted at the start: codes 0 and 1 both rise to code 0 of level
    // 1.
    std::fprintf(out, "%zu 0 0 1 0\n%zu 0 1 1 0\n", hierarchy.size(), hierarchy.size());
}

// The text is parsed as a float, so the result has float precision: 0.1 comes back as about
// 0.10000000149.
double codedAlpha(double alpha) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", alpha);  // the format of conf.txt
    return static_cast<double>(std::strtof(text, nullptr));
}

bool encodeTable(const EncodeRequest& request, std::string& error) {
    const TableArgs& args = request.args;
    const std::optional<LabelledTable> loaded = loadLabelledTable(args, error);
    if (!loaded) return false;
    const LabelledTable& t = *loaded;
    const std::optional<std::vector<int>> sensitive = sensitiveFlags(t, args, error);
    if (!sensitive) return false;
    const Dictionary d = dictionaryOf(args, t);
    // The lambdas refer to locals of this function, which works because writeCodedSet runs them
    // before it returns.
    return writeCodedSet(request.folder,
                         {{kTupleFile, [&](std::FILE* out) { writeTuples(out, t, *sensitive); }},
                          {kValueCountFile, [&](std::FILE* out) { writeValueCounts(out, t); }},
                          {kHierarchyFile, [&](std::FILE* out) { writeCodedHierarchy(out, t.hierarchy); }},
                          {kDictionaryFile, [&](std::FILE* out) { writeDictionary(out, d, request.folder); }},
                          {kConfFile, [&](std::FILE* out) { writeConf(out, request, t); }}},
                         error);
}
