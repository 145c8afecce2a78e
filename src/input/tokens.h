// input/tokens.h: whitespace-separated tokens of a text file, with their line numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Walks a text held in memory token by token. Every run of white space separates
// two tokens, so line breaks carry no meaning beyond the line numbers of errors.
struct TokenReader {
    std::string_view text;
    std::size_t pos = 0;
    int line = 1;
};

// The next token, or nothing at the end of the text. `tokenLine` gets its line.
std::optional<std::string_view> nextToken(TokenReader& reader, int& tokenLine);

// A token that is a whole decimal integer within the 32-bit range.
std::optional<std::int32_t> parseInt32(std::string_view token);

// The most numbers a text can hold: one character and one separator each. Arrays
// that grow as numbers are read reserve no more, so their memory follows the
// text and not the sizes the settings claim.
std::size_t tokenRoom(std::string_view text);

// Reads a whole file into `text`; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& text);

// Appends `token` for a message, shortened when it is long.
std::string quoteToken(std::string_view token);
