/*
 * Checks words and options of the command line that CLI11's own parse lets through. The two bool
 * checks read the app after its parse and return false with a complete one-line message in error,
 * which they leave untouched when they pass; the edit distance serves the misspelling check. The
 * fraction validator works earlier, attached to an option and run while CLI11 parses it.
 */
#include "cli/commandChecks.h"

#include <algorithm>
#include <cmath>
#include <vector>

int editDistance(std::string_view a, std::string_view b) {
    // Rows i-2, i-1 and i of the table of distances between the prefixes.
    std::vector<int> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    // From an empty prefix of a, j characters of b take j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
            // Swapped neighbours count as one edit: for "ab" and "ba" the last cell is before[0] +
            // 1 = 1, where substitutions alone give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the three buffers without copying; row ends up with the oldest values, which the
        // next round overwrites in full.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[b.size()];
}

bool checkNoMisspeltSubcommand(const CLI::App& app, std::string& error) {
    const std::vector<std::string> extras = app.remaining();
    const auto word = std::find_if(extras.begin(), extras.end(), [](const std::string& e) {
        return !e.empty() && e[0] != '-';
    });
    if (word == extras.end()) return true;
    std::string nearest;
    int best = 3;  // more than two edits away is not a misspelling
    // The filter admits every subcommand; without a filter CLI11 would list only those that were
    // parsed.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        const int distance = editDistance(*word, command->get_name());
        if (distance < best) {
            best = distance;
            nearest = command->get_name();
        }
    }
    if (nearest.empty()) return true;
    error = "anonymise: unknown command '" + *word + "'; did you mean '" + nearest + "'?\n";
    return false;
}

bool checkNoRunOptionsWithSubcommand(const CLI::App& app, std::string& error) {
    const std::vector<CLI::App*> given = app.get_subcommands();
    if (given.empty()) return true;
    for (const CLI::Option* option : app.get_options()) {
        // Counts uses on the command line, so an option left at its default passes.
        if (option->count() == 0) continue;
        error = "anonymise: " + option->get_name() + " is an option of a run, not of '" + given.front()->get_name() +
                "'\n";
        return false;
    }
    return true;
}

CLI::Validator fraction() {
    return CLI::Validator(
        [](std::string& input) {
            double value = 0;
            const bool converted = CLI::detail::lexical_cast(input, value);
            // CLI11 takes an empty string as acceptance and any other text as the refusal.
            if (converted && std::isfinite(value) && value >= 0 && value <= 1) return std::string();
            return "Value " + input + " is not a number from 0 to 1";
        },
        "FLOAT in [0 - 1]");
}
