// The JSON summary and the HTML report of verify: the field names and types
// pipelines rely on, the same numbers as the text, and labels from the table
// that can neither break the page nor the JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/html.h"
#include "report/json.h"
#include "testUtil.h"

namespace {

using Json = nlohmann::ordered_json;  // keeps the order of the fields as written
using Type = Json::value_t;

// TEST_DATA_DIR has to expand to a string literal, because it is joined to the folder name by
// literal concatenation at compile time.
const std::string kFixture = TEST_DATA_DIR "/quoted_table";

// verify on the bundled small table, with --json; returns the text and the JSON.
std::pair<RunOutput, Json> verifyWithJson(const std::string& anonymised, const std::string& extra) {
    // The scratch folder holds both the anonymised table and the summary, so out.json is read back
    // while dir is still in scope.
    ScratchDir dir;
    dir.write("a.csv", anonymised);
    // The original is named by its fixture path, while a.csv and out.json are bare names resolved
    // against the scratch folder. The first is also the name that messages carry, such as
    // "a.csv:7: ...".
    const RunOutput run = runProgram(dir.path, "verify a.csv '" + kFixture + "/people.csv' --qi city,age --k 3" +
                                                   extra + " --json out.json");
    // Json::parse throws on text that is not JSON, so a malformed summary fails the calling test
    // before a field is looked up.
    return {run, Json::parse(dir.read("out.json"))};
}

// Rounds a figure the way printf does, so that a full-precision JSON number can be looked for in
// the text output. Callers may pass a Json number directly, which converts to double.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Pins the summary's interface by looking up a list of JSON pointers, then rebuilds lines of the
// text output from the JSON values to show that both carry the same figures.
TEST(FiguresJson, FieldNamesAndTypes) {
    // The sensitive column, its value and alpha are all given here, because the fields under
    // /sensitive and /compared/alpha are expected with real values; without a sensitive column
    // /compared/sensitive is null.
    const auto [run, j] = verifyWithJson(readFile(kFixture + "/anonymised.csv"),
                                         " --alpha 0.5 --sensitive disease --sensitive-value flu");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The parser stores a non-negative whole number as number_unsigned and one with a decimal
    // point or exponent as number_float. The type check therefore also fails if a count turns
    // negative or a ratio is written as 1 instead of 1.0.
    const Type integer = Type::number_unsigned;
    // Numbers inside a pointer are array indices: size_histogram/5 is the sixth bin, which has no
    // upper bound, so its "to" is null where the first bin has an integer.
    const struct {
        const char* pointer;
        Type type;
    } fields[] = {
        {"/format", Type::string},
        {"/version", integer},
        {"/compared/anonymised", Type::string},
        {"/compared/original", Type::string},
        {"/compared/k", integer},
        {"/compared/alpha", Type::number_float},
        {"/compared/quasi_identifiers/0", Type::string},
        {"/compared/sensitive/column", Type::string},
        {"/compared/sensitive/value", Type::string},
        {"/holds", Type::boolean},
        {"/record_problems", Type::array},
        {"/records", integer},
        {"/fully_suppressed_records", integer},
        {"/groups/count", integer},
        {"/groups/smallest", integer},
        {"/groups/below_k", integer},
        {"/groups/records_below_k", integer},
        {"/groups/average_size_over_k", Type::number_float},
        {"/groups/size_histogram/0/from", integer},
        {"/groups/size_histogram/0/to", integer},
        {"/groups/size_histogram/0/groups", integer},
        {"/groups/size_histogram/0/records", integer},
        {"/groups/size_histogram/5/to", Type::null},  // 5k and more
        {"/groups/smallest_groups/0/size", integer},
        {"/groups/smallest_groups/0/sensitive", integer},
        {"/groups/smallest_groups/0/share", Type::number_float},
        {"/groups/smallest_groups/0/cells/1", Type::string},
        {"/risk/highest", Type::number_float},
        {"/risk/average", Type::number_float},
        {"/risk/records_above_one_over_k", integer},
        {"/risk/share_above_one_over_k", Type::number_float},
        {"/risk/records_above_0_2", integer},
        {"/risk/share_above_0_2", Type::number_float},
        {"/sensitive/largest_share", Type::number_float},
        {"/sensitive/groups_above_alpha", integer},
        {"/sensitive/distinct_l", integer},
        {"/sensitive/entropy_l", Type::number_float},
        {"/sensitive/share_histogram/9/from", Type::number_float},
        {"/sensitive/share_histogram/9/to", Type::number_float},
        {"/sensitive/share_histogram/9/groups", integer},
        {"/sensitive/share_histogram/9/records", integer},
        {"/sensitive/highest_share_groups/0/share", Type::number_float},
        {"/loss/distortion", Type::number_float},
        {"/loss/ncp_percent", Type::number_float},
        {"/loss/discernibility", integer},
        {"/loss/attributes/1/name", Type::string},
        {"/loss/attributes/1/levels", integer},
        {"/loss/attributes/1/distortion", Type::number_float},
        {"/loss/attributes/1/distortion_share", Type::number_float},
        {"/loss/attributes/1/ncp_percent", Type::number_float},
        {"/loss/attributes/1/records_per_level/2", integer},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.pointer);
        const Json::json_pointer pointer(f.pointer);
        // This has to be fatal, since at() on the next line throws when the field is absent.
        ASSERT_TRUE(j.contains(pointer));
        EXPECT_EQ(j.at(pointer).type(), f.type) << j.at(pointer);
    }
    EXPECT_EQ(j["format"], "anonymise-figures");
    EXPECT_EQ(j["version"], 1);
    // Two plain strings in braces make a JSON array. A braced list turns into an object only when
    // each element is itself a pair that starts with a string.
    EXPECT_EQ(j["compared"]["quasi_identifiers"], (Json{"city", "age"}));
    // The bounds follow k = 3: sizes up to k have a bin each, then come k + 1 to 2k - 1 (4-5), 2k
    // to 5k - 1 (6-14), and 5k or more. Another k may give another number of bins.
    EXPECT_EQ(j["groups"]["size_histogram"].size(), 6u);  // 1, 2, 3, 4-5, 6-14, 15+
    EXPECT_EQ(j["sensitive"]["share_histogram"].size(), 10u);
    EXPECT_EQ(j["loss"]["attributes"].size(), 2u);

    // The same numbers as the text, as the text rounds them.
    const std::string lines[] = {
        "groups: " + j["groups"]["count"].dump() + "\n",
        "smallest group: " + j["groups"]["smallest"].dump() + " records\n",
        "largest sensitive share: " + fixed(j["sensitive"]["largest_share"], 4) + " ",
        "distortion: " + fixed(j["loss"]["distortion"], 4) + "\n",
        "normalised certainty penalty: " + fixed(j["loss"]["ncp_percent"], 2) + "%\n",
        "discernibility metric: " + j["loss"]["discernibility"].dump() + "\n",
        "average group size / k: " + fixed(j["groups"]["average_size_over_k"], 4) + "\n",
        "prosecutor risk: highest " + fixed(j["risk"]["highest"], 4) + ", average " + fixed(j["risk"]["average"], 4) +
            "\n",
        "distinct l-diversity: " + j["sensitive"]["distinct_l"].dump() + "\n",
        "entropy l-diversity: " + fixed(j["sensitive"]["entropy_l"], 4) + "\n",
        "  city: " + fixed(100.0 * j["loss"]["attributes"][0]["distortion_share"].get<double>(), 2) + "%, " +
            fixed(j["loss"]["attributes"][0]["ncp_percent"], 2) + "%, 0 12 0\n",
    };
    // Each fragment may occur anywhere in the output, so the order of the lines is not checked.
    // distortion_share is a fraction in the JSON but a percentage in the text, hence the factor of
    // 100. The city line ends with the records per level: 12 at level 1 and none at levels 0 and
    // 2.
    for (const std::string& line : lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

// Changes one cell outside the quasi-identifiers' generalisation so that a record no longer
// matches the original, and expects the summary to stop after the problems instead of giving
// figures for mismatched tables.
TEST(FiguresJson, RecordProblemsAloneWhenTheRecordsDoNotMatch) {
    std::string table = readFile(kFixture + "/anonymised.csv");
    // 11 is the length of the text searched for. If the fixture no longer contains it, find
    // returns npos and replace throws, so the test cannot pass on an unchanged table.
    table.replace(table.find("Kim;Germany"), 11, "Kim;France");
    const auto [run, j] = verifyWithJson(table, "");
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> keys;
    // ordered_json iterates in the order written, so comparing the key list checks the order as
    // well as the absence of groups, risk, sensitive and loss.
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "compared", "holds", "record_problems"}));
    EXPECT_EQ(j["holds"], false);
    ASSERT_EQ(j["record_problems"].size(), 1u);
    // rfind with position 0 matches only at the start, which makes this a prefix test that leaves
    // the rest of the message open.
    EXPECT_EQ(j["record_problems"][0].get<std::string>().rfind("a.csv:7: record 5", 0), 0u);
    // No sensitive column was requested, and the field is then present as null rather than left
    // out.
    EXPECT_EQ(j["compared"]["sensitive"], nullptr);
}

// Runs verify with output names that must be refused, and checks the exact message as well as the
// files left behind.
TEST(FiguresFiles, RefusedWhenTheyWouldReplaceATableOrCannotBeWritten) {
    // "./people.csv" differs in spelling from the people.csv of the command, so the refusal has to
    // recognise the same file under another path. In the last case the JSON path is writable and
    // only the report's path fails.
    const struct {
        const char* what;
        const char* extra;
        const char* error;
    } cases[] = {
        {"the anonymised table", " --report a.csv", "a.csv: is a table being verified; choose another file\n"},
        {"the original table", " --json ./people.csv", "./people.csv: is a table being verified; choose another file\n"},
        {"one file for both", " --json f --report f", "f: named by both --json and --report\n"},
        {"a missing folder", " --json missing/f.json", "missing/f.json: cannot create the file: No such file or directory\n"},
        {"one of the two cannot be written", " --json f.json --report missing/r.html",
         "missing/r.html: cannot create the file: No such file or directory\n"},
    };
    const std::vector<std::string> files = {"anonymised.csv", "people.csv", "people_hierarchy_city.csv",
                                            "people_hierarchy_age.csv"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;  // copies: a refusal that fails must not replace the fixture
        // The first file is renamed to a.csv to match the command line; the others keep their
        // names, since the command passes no hierarchy paths.
        for (const std::string& f : files) dir.write(f == files[0] ? "a.csv" : f, readFile(kFixture + "/" + f));
        const RunOutput run = runProgram(dir.path, std::string("verify a.csv people.csv --qi city,age --k 3") + c.extra);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(dir.read("a.csv"), readFile(kFixture + "/anonymised.csv"));
        EXPECT_EQ(dir.read("people.csv"), readFile(kFixture + "/people.csv"));
        // Only the last case asks for f.json, and the failure of the other output must leave it
        // absent.
        EXPECT_FALSE(dir.exists("f.json"));  // both files or neither
    }
}

// Figures whose labels carry markup and bytes that are not UTF-8.
TableFigures hostileFigures() {
    // Only enough is filled in to give the writers a group, a histogram bin and a quasi-identifier
    // to print; the numbers matter less than the strings.
    TableFigures f;
    f.anonymisedPath = "<a>.csv";
    f.originalPath = "o.csv";
    f.k = 2;
    f.qiName = {"q\"1"};
    f.sensitiveName = "s";
    f.sensitiveValue = "<img src=x>";
    f.records = 2;
    f.groups = 1;
    f.smallestGroup = 2;
    f.holds = true;
    // The byte 0xff cannot occur in valid UTF-8. It stands last in the literal because a hex
    // escape takes in each hex digit that follows it.
    const GroupSummary g{2, 1, {"</td><script>alert(1)</script>\xff"}};
    f.smallestGroups = {g};
    // The optional must hold a value before the next lines write through ->.
    f.sensitive = SensitiveFigures{};
    f.sensitive->highestShare = {g};
    f.sensitive->shareHistogram = {ShareBin{0.0, 1.0, 1, 2}};
    f.qi = {QiFigures{"q\"1", 2, 0.0, 0.0, 0.0, {0, 2}}};
    f.sizeHistogram = {SizeBin{2, 2, 1, 2}};
    return f;
}

// Table text must reach the page as text, and the page must load nothing from elsewhere. The same
// figures go through the JSON writer, where markup needs no escaping but invalid bytes do need
// replacing.
TEST(FiguresReport, EscapesLabelsAndAllowsNoRequest) {
    const std::string page = figuresHtml(hostileFigures());
    // The tags are searched for without their closing bracket, so one with attributes is found
    // too. This also means the page may have no script of its own.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<a>"), std::string::npos);
    EXPECT_NE(page.find("&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<th>q&quot;1</th>"), std::string::npos);
    EXPECT_NE(page.find("http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
    // The "http-equiv" attribute does not trip the first search, because there "http" is followed
    // by a hyphen and not by a colon.
    for (const char* scheme : {"http:", "https:", "href=", "url("}) {
        EXPECT_EQ(page.find(scheme), std::string::npos) << scheme;
    }

    const Json j = Json::parse(figuresJson(hostileFigures()));
    // The markup comes back unchanged, and the invalid byte becomes U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(j["groups"]["smallest_groups"][0]["cells"][0], "</td><script>alert(1)</script>\xEF\xBF\xBD");
}

}  // namespace
