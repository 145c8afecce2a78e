// tables/pendingFile.h: a file written under a temporary name beside its final
// path and renamed into place only when complete, so readers never see a part.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct PendingFile {
    std::FILE* file = nullptr;
    std::string tempPath;
    std::string path;
};

// Creates "<path>.partial-XXXXXX" in the folder of `path`.
std::optional<PendingFile> beginPendingFile(const std::string& path, std::string& error);

// Flushes, closes and renames the file into place; on any failure removes it.
bool commitPendingFile(PendingFile& pending, std::string& error);

// Closes and removes the temporary file.
void abandonPendingFile(PendingFile& pending);
