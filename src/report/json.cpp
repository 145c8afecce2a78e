/*
 * Turns the figures of a verified table into one JSON object with a fixed key order, since
 * ordered_json keeps keys as inserted. figuresJson builds the top level and takes each section
 * from a helper that only reads the figures; groupsJson serves both lists of groups. A figure that
 * does not apply is written as null, so its key stays. The sections drawn from the records are
 * left out altogether when the table has record problems.
 */
#include "report/json.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kFormatVersion = 1;

// Lists the groups in the order given. The sensitive count and share are added only on request, so
// that a table without a sensitive column shows no such figures.
Json groupsJson(const std::vector<GroupSummary>& groups, bool withShare) {
    Json list = Json::array();
    for (const GroupSummary& g : groups) {
        // The inner braces matter: the library reads a list of pairs that start with a string as
        // an object, here one with the single key "size".
        Json entry = {{"size", g.size}};
        if (withShare) {
            entry["sensitive"] = g.noOfSen;
            entry["share"] = shareOf(g);
        }
        entry["cells"] = g.cell;
        list.push_back(std::move(entry));
    }
    return list;
}

Json comparedJson(const TableFigures& f) {
    Json compared = {{"anonymised", f.anonymisedPath}, {"original", f.originalPath}, {"k", f.k}};
    compared["alpha"] = f.alpha ? Json(*f.alpha) : Json(nullptr);
    compared["quasi_identifiers"] = f.qiName;
    // An empty column name means no sensitive column was compared, and the pair becomes a single
    // null.
    compared["sensitive"] =
        f.sensitiveName.empty() ? Json(nullptr) : Json{{"column", f.sensitiveName}, {"value", f.sensitiveValue}};
    return compared;
}

Json groupFiguresJson(const TableFigures& f) {
    Json histogram = Json::array();
    for (const SizeBin& b : f.sizeHistogram) {
        // A `to` of 0 marks a bin without an upper end and is written as null, so a reader must
        // not expect a number there.
        histogram.push_back({{"from", b.from}, {"to", b.to == 0 ? Json(nullptr) : Json(b.to)}, {"groups", b.groups},
                             {"records", b.records}});
    }
    return {{"count", f.groups},
            {"smallest", f.smallestGroup},
            {"below_k", f.groupsBelowK},
            {"records_below_k", f.recordsBelowK},
            {"average_size_over_k", f.averageGroupSizeOverK},
            {"size_histogram", std::move(histogram)},
            {"smallest_groups", groupsJson(f.smallestGroups, f.sensitive.has_value())}};
}

Json riskJson(const TableFigures& f) {
    // Guards the division for a table without records: 3 of 12 records give 0.25, and 0 of 0 give
    // 0. The cast keeps the division from being done in integers.
    const auto share = [&](int records) { return f.records == 0 ? 0.0 : static_cast<double>(records) / f.records; };
    return {{"highest", f.highestRisk},
            {"average", f.averageRisk},
            {"records_above_one_over_k", f.recordsAboveOneOverK},
            {"share_above_one_over_k", share(f.recordsAboveOneOverK)},
            {"records_above_0_2", f.recordsAboveFifth},
            {"share_above_0_2", share(f.recordsAboveFifth)}};
}

Json sensitiveJson(const SensitiveFigures& s) {
    Json histogram = Json::array();
    for (const ShareBin& b : s.shareHistogram) {
        histogram.push_back({{"from", b.from}, {"to", b.to}, {"groups", b.groups}, {"records", b.records}});
    }
    return {{"largest_share", s.largestShare},
            {"groups_above_alpha", s.groupsAboveAlpha ? Json(*s.groupsAboveAlpha) : Json(nullptr)},
            {"distinct_l", s.distinctL},
            {"entropy_l", s.entropyL},
            {"share_histogram", std::move(histogram)},
            {"highest_share_groups", groupsJson(s.highestShare, true)}};
}

Json lossJson(const TableFigures& f) {
    Json attributes = Json::array();
    for (const QiFigures& q : f.qi) {
        attributes.push_back({{"name", q.name},
                              {"levels", q.noOfLevel},
                              {"distortion", q.distortion},
                              {"distortion_share", q.distortionShare},
                              {"ncp_percent", q.ncpPercent},
                              {"records_per_level", q.recordsAtLevel}});
    }
    return {{"distortion", f.distortion},
            {"ncp_percent", f.ncpPercent},
            {"discernibility", f.discernibility},
            {"attributes", std::move(attributes)}};
}

}  // namespace

std::string figuresJson(const TableFigures& f) {
    Json j = {{"format", "anonymise-figures"}, {"version", kFormatVersion}};
    j["compared"] = comparedJson(f);
    j["holds"] = f.holds;
    j["record_problems"] = f.recordProblems;
    // With record problems these six keys are absent, not null, so a reader has to look at
    // record_problems first. Without them, "sensitive" can still be null.
    if (f.recordProblems.empty()) {
        j["records"] = f.records;
        j["fully_suppressed_records"] = f.fullySuppressed;
        j["groups"] = groupFiguresJson(f);
        j["risk"] = riskJson(f);
        j["sensitive"] = f.sensitive ? sensitiveJson(*f.sensitive) : Json(nullptr);
        j["loss"] = lossJson(f);
    }
    // Labels come from the user's table: bytes that are not UTF-8 become U+FFFD
    // instead of failing the whole summary.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
