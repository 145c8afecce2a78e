#include "tables/pendingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::optional<PendingFile> beginPendingFile(const std::string& path, std::string& error) {
    PendingFile pending;
    pending.path = path;
    std::string pattern = path + ".partial-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0 || !(pending.file = fdopen(fd, "wb"))) {
        error = path + ": cannot create the file: " + std::strerror(errno) + "\n";
        if (fd >= 0) {
            close(fd);
            std::remove(pattern.c_str());
        }
        return std::nullopt;
    }
    pending.tempPath = pattern;
    // mkstemp makes the file private; give it the mode a plain fopen would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return pending;
}

bool commitPendingFile(PendingFile& pending, std::string& error) {
    const bool written = std::ferror(pending.file) == 0 && std::fflush(pending.file) == 0;
    const bool closed = std::fclose(pending.file) == 0;
    pending.file = nullptr;
    if (!written || !closed || std::rename(pending.tempPath.c_str(), pending.path.c_str()) != 0) {
        error = pending.path + ": cannot write the file: " + std::strerror(errno) + "\n";
        std::remove(pending.tempPath.c_str());
        return false;
    }
    return true;
}

void abandonPendingFile(PendingFile& pending) {
    if (pending.file) std::fclose(pending.file);
    pending.file = nullptr;
    std::remove(pending.tempPath.c_str());
}
