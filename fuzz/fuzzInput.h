// fuzz/fuzzInput.h: what the reader fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The fuzz input cut into `n` texts at its first n - 1 zero bytes; texts that the
// input does not reach are empty.
inline std::vector<std::string_view> splitInput(const std::uint8_t* data, std::size_t size, int n) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (int i = 0; i < n - 1; ++i) {
        const std::size_t cut = rest.find('\0');
        parts.push_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    parts.push_back(rest);
    return parts;
}
