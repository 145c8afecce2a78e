// cli/commandChecks.h: checks of a parsed command line that CLI11 does not make:
// a misspelt subcommand, options of a run beside a subcommand, fractions that
// are not numbers.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
int editDistance(std::string_view a, std::string_view b);

// A plain run ignores unknown words, but a first bare word within two edits of a
// subcommand's name is a misspelt command: false with "did you mean ...?" then.
bool checkNoMisspeltSubcommand(const CLI::App& app, std::string& error);

// The options of the app itself belong to a run: false, naming the first one
// given, when a subcommand was given too.
bool checkNoRunOptionsWithSubcommand(const CLI::App& app, std::string& error);

// A number from 0 to 1; NaN and infinities are refused.
CLI::Validator fraction();
