// End to end: `anonymise table` from a CSV file to its anonymised table, with and
// without hierarchy files, its exit statuses, the files people have, its
// refusals, and the bundled Adult table with no hierarchy file at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "testUtil.h"

namespace {

const std::string kFixture = TEST_DATA_DIR "/quoted_table";
// Carries k as well as the columns. These option strings begin with a space so that they can be
// joined in any order behind the table name.
const std::string kQi = " --qi city,age --k 3";
const std::string kRandom = " --algorithm random";
const std::string kAlpha = " --sensitive disease --sensitive-value flu --alpha 0.5";

// The hierarchy files take the name of the table, then _hierarchy_ and the column, as in
// people_hierarchy_city.csv. The command finds them by that name beside the table without being
// told, so leaving them out is what makes it build hierarchies itself.
void copyFixture(const ScratchDir& dir, bool withHierarchies) {
    std::filesystem::copy(kFixture + "/people.csv", dir.path + "/people.csv");
    if (!withHierarchies) return;
    for (const char* name : {"people_hierarchy_city.csv", "people_hierarchy_age.csv"}) {
        std::filesystem::copy(kFixture + "/" + name, dir.path + "/" + name);
    }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Nothing but the named entries in the folder.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // directory_iterator gives entries in no set order, so the names are sorted before lists are
    // compared. A subfolder counts as one name, and its contents are not listed.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(TableCommand, WritesTheTableVerifiesItAndSaysWhetherItHolds) {
    struct Case {
        const char* what;
        bool withHierarchies;
        std::string args;
        // 0 when the bounds asked for hold, and 2 when the table was written but misses one of
        // them. Status 1 is for refusals, which have a test of their own below.
        int status;
        std::vector<std::string> summary;  // each expected in standard output
    };
    // The groups that decide the alpha cases have three records. One sensitive record of three
    // gives the share 0.3333, within alpha 0.5, and two of three give 0.6667, above it. The same
    // options hold with the hierarchy files and fail with the built ones, where city can only go
    // straight to '*'.
    const Case cases[] = {
        {"hierarchy files beside the table, k only",
         true,
         kQi + kRandom,
         0,
         {"people.csv: 12 records, k=3, algorithm random\n"
          "hierarchies: files for city, age\n"
          "groups: 4, the smallest of 3 records\n"
          "distortion 8.0000, normalised certainty penalty 40.35%\n"
          "result: holds: every group has at least 3 records\n"
          "written: people.anonymised.csv in "}},
        {"hierarchy files, alpha held",
         true,
         kQi + kAlpha + kRandom,
         0,
         {"largest sensitive share 0.3333\n",
          "result: holds: every group has at least 3 records and a sensitive share of at most 0.5\n"}},
        {"built hierarchies, k held",
         false,
         kQi + kRandom,
         0,
         {"hierarchies: intervals for age (5 wide, 4 levels); value -> * for city\n", "result: holds"}},
        {"built hierarchies, alpha not held by the random algorithm: written, status 2",
         false,
         kQi + kAlpha + kRandom,
         2,
         {"largest sensitive share 0.6667\n",
          "result: FAILS: 1 group above alpha=0.5 (--keep DIR keeps the report that lists them)\n",
          "(exit status 2: it does not hold every bound asked for)\n"}},
        {"built hierarchies, alpha held by the progressive algorithm",
         false,
         kQi + kAlpha + " --algorithm progressive",
         0,
         {"algorithm progressive\n", "result: holds"}},
        {"the default algorithm holds k and alpha",
         false,
         kQi + kAlpha,
         0,
         {"algorithm minloss\n", "result: holds: every group has at least 3 records and a sensitive share of at most 0.5\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        copyFixture(dir, c.withHierarchies);
        // Taken before the run, so that the listing afterwards can be required to differ by the
        // new table alone. A forgotten work folder or a saved hierarchy would show up as an extra
        // name.
        const std::vector<std::string> before = entriesOf(dir.path);
        const RunOutput run = runProgram(dir.path, "table people.csv" + c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& part : c.summary) EXPECT_TRUE(contains(run.out, part)) << run.out;
        // The six lines are those the first case spells out: table, hierarchies, groups,
        // distortion, result and written file. Text that slips through from the steps inside the
        // command would raise the count.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 6) << run.out;  // the summary alone
        // The table beside the original, nothing else left behind.
        std::vector<std::string> after = before;
        after.push_back("people.anonymised.csv");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(entriesOf(dir.path), after);
        const std::string table = dir.read("people.anonymised.csv");
        // rfind with position 0 asks whether the text begins with this part. It covers the header,
        // the CRLF line ends and the first name, whose quotes must survive because the name
        // contains the delimiter.
        EXPECT_EQ(table.rfind("name;city;age;note;disease\r\n\"Smith; John\";", 0), 0u) << table;
    }
}

// The steps share one folder and build on each other: the work folder kept by the first run and
// the hierarchy files it saves are what the later runs find, reuse or are refused for. Moving a
// step changes what the ones after it test.
TEST(TableCommand, KeepsTheWorkFolderAndSavesBuiltHierarchiesForTheNextRun) {
    ScratchDir dir;
    copyFixture(dir, false);
    // Status 2 is expected here. The random algorithm on built hierarchies leaves a group with a
    // share of 0.6667, and that gives the kept report a group to list.
    const RunOutput first =
        runProgram(dir.path, "table people.csv" + kQi + kAlpha + kRandom + " --keep work --write-hierarchies .");
    EXPECT_EQ(first.status, 2) << first.err;
    EXPECT_TRUE(contains(first.out, "(work/verify.txt lists them)")) << first.out;
    EXPECT_EQ(entriesOf(dir.path + "/work"),
              (std::vector<std::string>{"conf.txt", "debug.txt", "dictionary.txt", "hierarchy.txt",
                                        "people.anonymised.csv", "people_hierarchy_age.csv",
                                        "people_hierarchy_city.csv", "run.txt", "tuples.txt", "valueCounts.txt",
                                        "verify.txt"}));
    EXPECT_TRUE(contains(dir.read("work/run.txt"), "Distortion: 12.0000\n"));
    EXPECT_TRUE(contains(dir.read("work/verify.txt"), "  share 0.6667, 3 records, lines 2 7 9: city=Berlin age=*\n"));
    EXPECT_EQ(dir.read("people_hierarchy_city.csv"), "Berlin;*\nLyon;*\nMunich;*\nParis;*\n");
    // 42 characters are the first two rows of 21 each. The brackets mark half-open intervals, so
    // 25 belongs to the next one, and each row climbs from 5 wide through 10 wide up to '*'.
    EXPECT_EQ(dir.read("people_hierarchy_age.csv").substr(0, 42), "21;[20-25[;[20-30[;*\n22;[20-25[;[20-30[;*\n");

    // The saved files sit where the next run looks for them and give the same table.
    const std::string table = dir.read("people.anonymised.csv");
    // The table is removed before the second run, so the comparison below cannot pass on the file
    // the first run left there.
    std::filesystem::remove(dir.path + "/people.anonymised.csv");
    const RunOutput second = runProgram(dir.path, "table people.csv" + kQi + kAlpha + kRandom);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_TRUE(contains(second.out, "hierarchies: files for city, age\n")) << second.out;
    EXPECT_EQ(dir.read("people.anonymised.csv"), table);

    // --write-hierarchies never replaces a file; --verbose shows the run and the report.
    std::filesystem::remove(dir.path + "/people_hierarchy_city.csv");
    const RunOutput refused = runProgram(dir.path, "table people.csv" + kQi + " --write-hierarchies work");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "anonymise table: work/people_hierarchy_city.csv: exists already; --write-hierarchies does "
                           "not replace a hierarchy file\n");
    const RunOutput verbose = runProgram(dir.path, "table people.csv" + kQi + kRandom + " --verbose --output v.csv");
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_TRUE(contains(verbose.out, "Random Algorithm....\n")) << verbose.out;
    EXPECT_TRUE(contains(verbose.out, "\nresult: holds: every group has at least 3 records\n")) << verbose.out;

    // Saving into the kept folder is keeping them, however often it is done.
    for (int run = 0; run < 2; ++run) {
        // The folder is spelled "work/" once and "work" once, so the two must be recognised as the
        // same place and not compared as text. It holds hierarchy files from the start, and still
        // neither pass may be refused as in the step above.
        const RunOutput again = runProgram(dir.path, "table people.csv" + kQi + " --keep work/ --write-hierarchies work");
        EXPECT_EQ(again.status, 0) << again.err;
    }

    // verify's figures as JSON and as a page, from the same run.
    const RunOutput figures = runProgram(dir.path, "table people.csv" + kQi + " --json f.json --report r.html");
    EXPECT_EQ(figures.status, 0) << figures.err;
    EXPECT_TRUE(contains(dir.read("f.json"), "\"holds\": true")) << dir.read("f.json");
    EXPECT_TRUE(contains(dir.read("f.json"), "\"anonymised\": \"people.anonymised.csv\"")) << dir.read("f.json");
    EXPECT_TRUE(contains(dir.read("r.html"), "<html")) << dir.read("r.html").substr(0, 200);

    // A kept folder that holds the output: the table is verified under another name there.
    const RunOutput here = runProgram(dir.path, "table people.csv" + kQi + " --keep . --output here.csv");
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(dir.read("here.csv"), dir.read("verified.here.csv"));
}

TEST(TableCommand, ReadsTheDelimitedFilesPeopleHave) {
    // Every record: a name, a city, an age (one empty), the sensitive value.
    const std::vector<std::vector<std::string>> rows = {
        {"name", "city", "age", "disease"}, {"A, Jr.", "Berlin", "21", "flu"}, {"B", "Paris", "22", "cold"},
        {"C", "Berlin", "", "cold"},        {"D", "Paris", "34", "flu"},       {"E", "Berlin", "35", "cold"},
        {"F", "Paris", "36", "cold"},
    };
    struct Case {
        const char* what;
        char delimiter;
        std::string lineEnd;
        bool bom;
    };
    const Case cases[] = {
        {"comma, LF", ',', "\n", false},
        {"semicolon, CRLF, byte-order mark", ';', "\r\n", true},
        {"tab", '\t', "\n", false},
        {"bar, CRLF", '|', "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.bom ? "\xEF\xBB\xBF" : "";
        for (const std::vector<std::string>& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                // Fields with a comma are quoted whatever the delimiter is, so the files with
                // other delimiters contain quotes they do not need. The check on the name below
                // therefore asks for quotes in the output just where the comma separates fields.
                const bool quote = row[i].find(',') != std::string::npos;
                text += (i > 0 ? std::string(1, c.delimiter) : "") + (quote ? "\"" + row[i] + "\"" : row[i]);
            }
            text += c.lineEnd;
        }
        ScratchDir dir;
        dir.write("t.csv", text);
        // The folder h does not exist beforehand, so the command has to create it for the built
        // hierarchies.
        const RunOutput run = runProgram(dir.path, "table t.csv --qi city,age --k 2 --sensitive disease "
                                                   "--sensitive-value flu --write-hierarchies h");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string table = dir.read("t.anonymised.csv");
        // The output must keep the form of the input. The three bytes of the byte-order mark come
        // back in front of the header when the input had them, and the header uses the same
        // delimiter.
        const std::string header = std::string(c.bom ? "\xEF\xBB\xBF" : "") + "name" + c.delimiter + "city";
        EXPECT_EQ(table.rfind(header, 0), 0u) << table;
        // disease is the last column, so its name is followed directly by the line end. This tells
        // a kept CRLF from a plain LF, and the reverse.
        EXPECT_TRUE(contains(table, "disease" + c.lineEnd)) << table;
        EXPECT_TRUE(contains(table, c.delimiter == ',' ? "\"A, Jr.\"" : "A, Jr.")) << table;
        // The empty age is a value of its own, below '*' only.
        EXPECT_TRUE(contains(dir.read("h/t_hierarchy_age.csv"), std::string(1, c.delimiter) + "*\n"));
    }
}

TEST(TableCommand, RefusesWhatItCannotDoAndLeavesTheOutputAlone) {
    struct Case {
        const char* what;
        std::string table;  // people.csv; empty: the fixture's
        std::string args;
        std::string err;
        std::string hierarchy = "";  // people_hierarchy_city.csv, when given
    };
    const std::string shortTable = "name;city;age;disease\nA;Berlin;21;flu\nB;Paris;22;cold\nC;Lyon;30;cold\n";
    // The numbers follow from the tables: people.csv has 12 records, so k = 13 is out of reach,
    // and 8 sensitive records of 12 are a share of about 0.67, above 0.2. The output
    // "./people.csv" spells the input differently, so a comparison of the two names as text would
    // miss it.
    const Case cases[] = {
        {"alpha without the sensitive column", "", " --qi city,age --k 3 --alpha 0.5",
         "--alpha needs --sensitive and --sensitive-value"},
        {"a sensitive column without its value", "", " --qi city,age --k 3 --sensitive disease",
         "--sensitive and --sensitive-value go together"},
        {"a sensitive value no record has: built hierarchies are not saved either", "",
         " --qi city,age --k 3 --sensitive disease --sensitive-value flux --write-hierarchies h",
         "people.csv: no record has the sensitive value 'flux' in column 'disease'"},
        {"a column named twice in the header", "name;city;age;city\nA;Berlin;21;x\n", " --qi city,age --k 1",
         "people.csv:1: column 'city' is named twice in the header (columns 2 and 4)"},
        {"a row of the wrong width", "name;city;age\nA;Berlin;21\nB;Paris\n", " --qi city,age --k 1",
         "people.csv:3: 2 fields, the header has 3"},
        {"a value missing from a given hierarchy", shortTable, " --qi city,age --k 1",
         "people.csv:4: city value 'Lyon' has no row in people_hierarchy_city.csv", "Berlin;*\nParis;*\n"},
        {"an unknown column", "", " --qi town,age --k 3", "people.csv:1: no column 'town' in the header"},
        {"intervals for a column that is not numeric", shortTable, " --qi city,age --k 1 --interval city=10",
         "--interval city=10: people.csv:2: column 'city': 'Berlin' is not a number, so the column has no "
         "intervals"},
        {"intervals for a column that is no quasi-identifier", "", " --qi city,age --k 3 --interval name=10",
         "--interval name=10: 'name' is not one of the --qi columns"},
        {"intervals for a column with a hierarchy file", shortTable, " --qi city,age --k 1 --interval city=10",
         "--interval city=10: 'city' has a hierarchy file (people_hierarchy_city.csv); give one of the two",
         "Berlin;*\nParis;*\nLyon;*\n"},
        {"a width that is not a number", "", " --qi city,age --k 3 --interval age=ten",
         "--interval age=ten: the interval width 'ten' is not a positive number"},
        {"k above the number of records", "", " --qi city,age --k 13",
         "people.csv: k is 13 but the table has only 12 records, so no group can reach k"},
        {"a figure file that is the table", "", " --qi city,age --k 3 --json people.csv",
         "people.csv: is a table being verified; choose another file"},
        {"the output is the original table", "", " --qi city,age --k 3 --output ./people.csv",
         "./people.csv: is an input (people.csv); choose another --output"},
        {"a hierarchy file for a column that is no quasi-identifier", "",
         " --qi city,age --k 3 --hierarchy name=x.csv", "--hierarchy name=x.csv: 'name' is not one of the --qi columns"},
        {"a table above alpha, for the default algorithm", "",
         " --qi city,age --k 3 --sensitive disease --sensitive-value cold --alpha 0.2",
         "anonymise table: people.csv: 8 of the 12 tuples are sensitive, more than alpha = 0.2 allows"},
        {"the progressive run refuses a table above alpha", "",
         " --qi city,age --k 3 --sensitive disease --sensitive-value cold --alpha 0.2 --algorithm progressive",
         "the progressive run stopped: This data set cannot satisfy the alpha K anonymity!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.table.empty()) {
            copyFixture(dir, false);
        } else {
            dir.write("people.csv", c.table);
        }
        // The city hierarchy is written just for the cases that give one. Its mere presence beside
        // the table turns city from a built hierarchy into a given one, which is what the
        // --interval conflict needs.
        if (!c.hierarchy.empty()) dir.write("people_hierarchy_city.csv", c.hierarchy);
        dir.write("people.anonymised.csv", "an older table\n");
        const std::vector<std::string> before = entriesOf(dir.path);
        const RunOutput run = runProgram(dir.path, "table people.csv" + c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The error is a single line that starts with the name of the command, even when an inner
        // step such as the progressive run stopped. The expected text may be any part of that
        // line.
        EXPECT_EQ(run.err.rfind("anonymise table: ", 0), 0u) << run.err;
        EXPECT_TRUE(contains(run.err, c.err)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(dir.read("people.anonymised.csv"), "an older table\n");
        // The listing compares names and not contents, which is why the older table is read
        // separately above. It also shows that the folder h, asked for by one case, was never
        // created.
        EXPECT_EQ(entriesOf(dir.path), before);
    }
}

TEST(TableCommand, AdultWithoutAnyHierarchyFileGivesATableVerifyAccepts) {
    ScratchDir dir;
    std::filesystem::copy(EXAMPLES_DIR "/adult/adult.csv", dir.path + "/adult.csv");
    const std::string qi = " --qi sex,age,race,marital-status,education,native-country,workclass,occupation";
    // The single quotes matter: without them the shell would take > as a redirection and the
    // sensitive value would be lost.
    const std::string sensitive = " --sensitive salary-class --sensitive-value '>50K'";
    // No --algorithm is given, so this exercises the default one, and both k and alpha must hold
    // for the status to be 0. --write-hierarchies saves the built hierarchies, which the verify
    // command below needs as files.
    const RunOutput run =
        runProgram(dir.path, "table adult.csv" + qi + sensitive + " --k 10 --alpha 0.5 --write-hierarchies h");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "adult.csv: 30162 records, k=10, alpha=0.5")) << run.out;
    EXPECT_TRUE(contains(run.out, "hierarchies: intervals for age (20 wide, 5 levels); value -> * for sex, race, "
                                  "marital-status, education, native-country, workclass, occupation; built ones "
                                  "saved in h\n"))
        << run.out;

    // Each quasi-identifier needs its own --hierarchy option, pointing at the file saved under h,
    // for example h/adult_hierarchy_sex.csv. The names listed here must stay the same eight as in
    // `qi`.
    std::string hierarchies;
    for (const char* name :
         {"sex", "age", "race", "marital-status", "education", "native-country", "workclass", "occupation"}) {
        hierarchies += std::string(" --hierarchy ") + name + "=h/adult_hierarchy_" + name + ".csv";
    }
    // A second process judges the written table from the files alone: the output, the original and
    // the saved hierarchies. This checks that what was saved really describes the generalised
    // values, and does not rest on the verdict the table command gave itself.
    const RunOutput verified =
        runProgram(dir.path, "verify adult.anonymised.csv adult.csv" + qi + sensitive + " --k 10 --alpha 0.5" + hierarchies);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_TRUE(contains(verified.out, "groups below k=10: none\n")) << verified.out;
    EXPECT_TRUE(contains(verified.out, "groups above alpha=0.5: none\n")) << verified.out;
}
