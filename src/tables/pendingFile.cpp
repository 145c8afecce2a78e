/*
 * Writes output files under a temporary identity in the destination's folder and renames them into
 * place once their content is complete, so a failed write leaves the old file at the path
 * untouched. A file starts without a name where the system allows it, otherwise under a
 * ".partial-" name. Committing flushes, names, closes and then renames; abandoning closes and
 * removes. A signal handler can also remove one registered temporary path. Copies of a PendingFile
 * share one stream, so only one of them may close it.
 */
#include "tables/pendingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// The path the signal handler removes; a fixed buffer, as a handler may not allocate.
char g_removeOnSignal[4096];

// Restoring the default action before raising the signal again lets the process end by that same
// signal, which its parent can then see, instead of entering this handler once more.
extern "C" void removeAndResignal(int signal) {
    if (g_removeOnSignal[0] != 0) unlink(g_removeOnSignal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A bare file name has an empty parent path, which open() would refuse, hence ".".
std::string folderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A file without a name in the folder of `path`, or -1 where the filesystem (or a
// missing /proc, through which it is linked later) does not allow one.
int openUnnamed(const std::string& path) {
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) != 0) return -1;
    return open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)path;
    return -1;
#endif
}

// Gives the unnamed file a fresh "<path>.partial-XXXXXX" name.
bool linkUnnamed(PendingFile& pending) {
    // The generator is static, so several files of one run draw successive numbers; seeding with
    // the process id makes different processes start at different points.
    static std::minstd_rand next(static_cast<unsigned>(getpid()));
    const std::string fd = "/proc/self/fd/" + std::to_string(fileno(pending.file));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = pending.path + ".partial-" + std::to_string(next() % 1000000);
        // The entry under /proc/self/fd is a symbolic link to the open file. AT_SYMLINK_FOLLOW
        // links the file itself rather than that entry, and the descriptor must still be open at
        // this point.
        if (linkat(AT_FDCWD, fd.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            pending.tempPath = name;
            return true;
        }
        // Only a name already taken is worth another number; other errors would recur. After 100
        // taken names errno is still EEXIST for the caller's message.
        if (errno != EEXIST) return false;
    }
    return false;
}

// A path that does not exist yet counts as no folder, so new files pass.
bool isFolder(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Flushes and names the file, then closes it; false (errno set) when any of it fails.
bool finish(PendingFile& pending) {
    bool done = std::ferror(pending.file) == 0 && std::fflush(pending.file) == 0;
    if (done && pending.tempPath.empty()) done = linkUnnamed(pending);
    const int failure = errno;
    const bool closed = std::fclose(pending.file) == 0;
    pending.file = nullptr;
    if (!done) errno = failure;
    return done && closed;
}

}  // namespace

std::optional<PendingFile> beginPendingFile(const std::string& path, std::string& error) {
    PendingFile pending;
    pending.path = path;
    int fd = openUnnamed(path);
    if (fd < 0) {
        std::string pattern = path + ".partial-XXXXXX";
        fd = mkstemp(pattern.data());
        if (fd >= 0) {
            pending.tempPath = pattern;
            // mkstemp makes the file private; give it the mode a plain fopen would.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
    }
    if (fd < 0 || !(pending.file = fdopen(fd, "wb"))) {
        // The message is built before the cleanup, whose calls may overwrite errno.
        error = path + ": cannot create the file: " + std::strerror(errno) + "\n";
        if (fd >= 0) close(fd);
        if (!pending.tempPath.empty()) std::remove(pending.tempPath.c_str());
        return std::nullopt;
    }
    return pending;
}

// Names the file ahead of the commit; finish then finds tempPath set and does not link it a second
// time. A file that already has a name is left as it is.
bool namePendingFile(PendingFile& pending, std::string& error) {
    if (!pending.tempPath.empty() || linkUnnamed(pending)) return true;
    error = pending.path + ": cannot create the file: " + std::strerror(errno) + "\n";
    return false;
}

// Runs in three passes, so that problems with folders, writing or naming show up before the first
// destination is replaced. The renames are not atomic as a group: those done before a failing one
// stay in place.
bool commitPendingFiles(std::vector<PendingFile>& pending, std::string& error) {
    // `code` is taken as an argument because abandoning the files may change errno.
    const auto fail = [&](const PendingFile& at, int code) {
        error = at.path + ": cannot write the file: " + std::strerror(code) + "\n";
        for (PendingFile& p : pending) abandonPendingFile(p);
        return false;
    };
    for (const PendingFile& p : pending) {
        if (isFolder(p.path)) return fail(p, EISDIR);
    }
    for (PendingFile& p : pending) {
        if (!finish(p)) return fail(p, errno);
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (std::rename(pending[i].tempPath.c_str(), pending[i].path.c_str()) != 0) {
            const int code = errno;
            // Files already renamed leave the list, so that fail abandons only the rest and the
            // failing one comes first. If the second of three fails, i is 1: the first stays in
            // place, and the temporaries of the second and third are removed.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
            return fail(pending.front(), code);
        }
    }
    return true;
}

bool commitPendingFile(PendingFile& pending, std::string& error) {
    std::vector<PendingFile> one{pending};
    // The copy in `one` now owns the stream. Copying the result back hands the caller the closed
    // state, so a later abandon does not close it twice.
    pending.file = nullptr;
    const bool committed = commitPendingFiles(one, error);
    pending = one.front();
    return committed;
}

// An unnamed file needs no removal, as closing it frees it. Both fields are cleared, so a second
// call does nothing.
void abandonPendingFile(PendingFile& pending) {
    if (pending.file) std::fclose(pending.file);
    pending.file = nullptr;
    if (!pending.tempPath.empty()) std::remove(pending.tempPath.c_str());
    pending.tempPath.clear();
}

// All texts are written before any file is committed, so a path that cannot be opened leaves every
// destination as it was. The result of fwrite is not looked at here: finish finds the stream's
// error flag.
bool writeWholeFiles(const std::vector<std::pair<std::string, std::string>>& pathAndText, std::string& error) {
    std::vector<PendingFile> pending;
    for (const auto& [path, text] : pathAndText) {
        std::optional<PendingFile> file = beginPendingFile(path, error);
        if (!file) {
            for (PendingFile& p : pending) abandonPendingFile(p);
            return false;
        }
        std::fwrite(text.data(), 1, text.size(), file->file);
        pending.push_back(*file);
    }
    return commitPendingFiles(pending, error);
}

void removeOnTermination(const std::string& tempPath) {
    if (tempPath.size() >= sizeof g_removeOnSignal) return;
    g_removeOnSignal[0] = 0;
    std::memcpy(g_removeOnSignal, tempPath.c_str(), tempPath.size() + 1);
    // An empty path disarms the removal: a handler installed earlier stays, but finds nothing to
    // unlink.
    if (tempPath.empty()) return;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, removeAndResignal);
}

bool copyIntoPlace(const std::string& from, const std::string& path, std::string& error) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) {
        error = from + ": cannot read the file: " + std::strerror(errno) + "\n";
        return false;
    }
    std::optional<PendingFile> out = beginPendingFile(path, error);
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, got, out->file);
    // fread returns 0 both at the end and on an error, so the flag must be read before fclose;
    // otherwise a truncated copy would be committed. Write errors surface in the commit.
    const bool read = std::ferror(in) == 0;
    std::fclose(in);
    if (!read) {
        abandonPendingFile(*out);
        error = from + ": cannot read the file\n";
        return false;
    }
    return commitPendingFile(*out, error);
}
