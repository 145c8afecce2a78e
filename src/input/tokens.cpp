/*
 * Splits a text held in memory into tokens, converts tokens to 32-bit integers and shortens them
 * for messages. The reader carries position and line from one nextToken call to the next, and each
 * token is a view into its text, so that text must outlive the tokens.
 */
#include "input/tokens.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>

std::optional<std::string_view> nextToken(TokenReader& reader, int& tokenLine) {
    const std::string_view text = reader.text;
    std::size_t pos = reader.pos;
    // The cast matters because isspace is undefined for negative char values.
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        // Line numbers stop at the largest int rather than wrap (a file of 2^31 lines).
        if (text[pos] == '\n' && reader.line < std::numeric_limits<int>::max()) ++reader.line;
        ++pos;
    }
    if (pos == text.size()) {
        reader.pos = pos;
        return std::nullopt;
    }
    const std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    reader.pos = pos;
    // A newline right after the token is counted by the next call, so this is still the token's
    // own line.
    tokenLine = reader.line;
    return text.substr(start, pos - start);
}

std::optional<std::int32_t> parseInt32(std::string_view token) {
    // from_chars takes a minus sign but no plus sign, so "+5" needs its sign removed.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The end test refuses "12x", which from_chars would accept as 12.
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// "1 2 3" has five characters and gives 5 / 2 + 1 = 3.
std::size_t tokenRoom(std::string_view text) { return text.size() / 2 + 1; }

bool readWholeFile(const std::string& path, std::string& text) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    text.clear();
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart.
    return std::ferror(file.get()) == 0;
}

std::string quoteToken(std::string_view token) {
    constexpr std::size_t kShown = 40;
    std::string out = "'";
    out += token.substr(0, kShown);
    if (token.size() > kShown) out += "...";
    out += "'";
    return out;
}
