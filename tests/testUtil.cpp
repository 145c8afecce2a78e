/*
 * Gives tests a private directory to work in, runs the program there through the shell, and builds
 * small model objects by hand. A typical run fills the directory with writeCase, calls runProgram
 * on it, and compares the captured text after maskTimes has removed the figures that vary. The
 * directory lasts as long as its ScratchDir object, so files must be read before that goes out of
 * scope.
 */
#include "testUtil.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "anonymise-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, which is why the pattern is a modifiable string.
    path = mkdtemp(pattern.data());
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& text) const {
    // Binary mode preserves line endings such as a lone '\r', and the temporary stream closes at
    // the end of the statement, so the file can be read straight afterwards.
    std::ofstream(path + "/" + name, std::ios::binary) << text;
}

std::string ScratchDir::read(const std::string& name) const { return readFile(path + "/" + name); }

bool ScratchDir::exists(const std::string& name) const { return std::filesystem::exists(path + "/" + name); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunOutput runProgram(const std::string& dir, const std::string& args, const std::string& limits) {
    const std::string out = dir + "/.stdout";
    const std::string err = dir + "/.stderr";
    // The parts are joined by &&, so the program starts only if cd and the limits succeed, and it
    // inherits those limits from the shell. The arguments are left unquoted for the shell to
    // split.
    const std::string command = "cd '" + dir + "' && " + (limits.empty() ? "" : limits + " && ") +
                                "'" ANONYMISE_BINARY "' " + args + " >'" + out + "' 2>'" + err +
                                "' </dev/null";
    const int raw = std::system(command.c_str());
    RunOutput result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    // Removed once read, so the captures do not remain among the files the program leaves in the
    // directory.
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

std::string maskTimes(const std::string& text) {
    std::string out = text;
    for (const std::string label : {"User time : ", "System time : "}) {
        // Searching on from at + 1 stays correct after a replacement changes the length, because
        // the text changes only behind the label.
        for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
            const std::size_t start = at + label.size();
            std::size_t end = start;
            while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == '.')) ++end;
            // "User time : 0.01 seconds" becomes "User time : X seconds"; a label without a figure
            // and " seconds" stays as it is.
            if (end > start && out.compare(end, 8, " seconds") == 0) out.replace(start, end - start, "X");
        }
    }
    return out;
}

// The file names are fixed, so the conf text has to use the same ones.
void writeCase(const ScratchDir& dir, const std::string& conf, const std::string& tuples,
               const std::string& counts, const std::string& hierarchy) {
    dir.write("conf.txt", conf);
    dir.write("tuples.txt", tuples);
    dir.write("counts.txt", counts);
    dir.write("hierarchy.txt", hierarchy);
}

EqTuple classWithCells(int id, std::vector<Dimension> cells, int members) {
    EqTuple t;
    t.id = id;
    t.value = std::move(cells);
    t.value.push_back(Dimension{0, 0});
    for (int m = 0; m < members; ++m) {
        // Member numbers stay distinct between classes up to 100 members: class 3 would reach 400,
        // the first of class 4, with its 101st.
        t.member.push_back(id * 100 + m);
        t.sen.push_back(0);
    }
    return t;
}

EqTuple classOf(int id, const std::vector<int>& values, int members) {
    std::vector<Dimension> cells;
    for (const int v : values) cells.push_back(Dimension{v, 0});
    return classWithCells(id, std::move(cells), members);
}

GenTable tableSizes(const std::vector<int>& sizes) {
    GenTable gen(sizes.size());
    for (std::size_t a = 0; a < sizes.size(); ++a) {
        gen[a].noOfLevel = 2;
        // Both levels exist, but only level 0 receives entries.
        gen[a].levelTable.resize(2);
        for (int v = 0; v < sizes[a]; ++v) insertGeneralizedLevelTable(gen[a].levelTable[0], v, 1, 0);
    }
    return gen;
}

std::vector<int> idsOf(const EqClass& list) {
    std::vector<int> ids;
    forEachEqTuple(list, [&](const EqTuple& t) { ids.push_back(t.id); });
    return ids;
}
