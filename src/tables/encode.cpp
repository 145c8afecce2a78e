#include "tables/encode.h"

#include <filesystem>
#include <functional>

#include "tables/dictionary.h"
#include "tables/pendingFile.h"

namespace {

bool writeFile(const std::string& folder, const char* name, const std::function<void(std::FILE*)>& write,
               std::string& error) {
    std::optional<PendingFile> file = beginPendingFile((std::filesystem::path(folder) / name).string(), error);
    if (!file) return false;
    write(file->file);
    return commitPendingFile(*file, error);
}

}  // namespace

bool encodeTable(const EncodeRequest& request, std::string& error) {
    const TableArgs& args = request.args;
    std::optional<LabelledTable> loaded = loadLabelledTable(args, error);
    if (!loaded) return false;
    const LabelledTable& t = *loaded;
    const std::size_t noOfQi = t.qiColumn.size();
    const int n = noOfRecords(t);

    std::vector<int> sensitive(static_cast<std::size_t>(n));
    int noOfSensitive = 0;
    for (int r = 0; r < n; ++r) {
        const CsvRecord& record = t.table.record[static_cast<std::size_t>(r) + 1];
        sensitive[static_cast<std::size_t>(r)] =
            record.field[static_cast<std::size_t>(t.sensitiveColumn)] == args.sensitiveValue ? 1 : 0;
        noOfSensitive += sensitive[static_cast<std::size_t>(r)];
    }
    if (noOfSensitive == 0) {
        error = args.tablePath + ": no record has the sensitive value '" + args.sensitiveValue + "' in column '" +
                args.sensitiveName + "'\n";
        return false;
    }

    std::error_code made;
    std::filesystem::create_directories(request.folder, made);
    if (made) {
        error = request.folder + ": cannot create the folder: " + made.message() + "\n";
        return false;
    }
    const auto tuples = [&](std::FILE* out) {
        for (int r = 0; r < n; ++r) {
            for (const int code : t.leaf[static_cast<std::size_t>(r)]) std::fprintf(out, "%d ", code);
            std::fprintf(out, "%d\n", sensitive[static_cast<std::size_t>(r)]);
        }
    };
    const auto valueCounts = [&](std::FILE* out) {
        for (const LabelHierarchy& h : t.hierarchy) std::fprintf(out, "%zu ", h.label[0].size());
        std::fprintf(out, "2\n");
    };
    const auto hierarchy = [&](std::FILE* out) {
        std::size_t entries = 2;  // the sensitive attribute's two
        for (const LabelHierarchy& h : t.hierarchy) {
            std::fprintf(out, "%d\n", h.noOfLevel());
            for (const std::vector<int>& parent : h.parent) entries += parent.size();
        }
        std::fprintf(out, "2\n\n%zu\n", entries);
        for (std::size_t a = 0; a < noOfQi; ++a) {
            const LabelHierarchy& h = t.hierarchy[a];
            for (std::size_t l = 0; l < h.parent.size(); ++l) {
                for (std::size_t c = 0; c < h.parent[l].size(); ++c) {
                    std::fprintf(out, "%zu %zu %zu %zu %d\n", a, l, c, l + 1, h.parent[l][c]);
                }
            }
        }
        std::fprintf(out, "%zu 0 0 1 0\n%zu 0 1 1 0\n", noOfQi, noOfQi);
    };
    const auto conf = [&](std::FILE* out) {
        std::fprintf(out, "%d\n%d\n%zu\n%s\n%s\n%s\nanonymised.csv\n%.9g\n1\n%zu\n", request.k, n, noOfQi + 1,
                     kTupleFile, kValueCountFile, kHierarchyFile, request.alpha, noOfQi);
    };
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
    const auto dictionary = [&](std::FILE* out) { writeDictionary(out, d, request.folder); };
    return writeFile(request.folder, kTupleFile, tuples, error) &&
           writeFile(request.folder, kValueCountFile, valueCounts, error) &&
           writeFile(request.folder, kHierarchyFile, hierarchy, error) &&
           writeFile(request.folder, kDictionaryFile, dictionary, error) &&
           writeFile(request.folder, kConfFile, conf, error);
}
