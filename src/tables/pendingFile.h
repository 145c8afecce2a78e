// tables/pendingFile.h: a file written aside and put in place only when complete,
// so readers never see a part. Where the filesystem allows it the file has no name
// while it is written (O_TMPFILE), and a killed run leaves nothing behind;
// elsewhere it is written under "<path>.partial-XXXXXX" beside its final path.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct PendingFile {
    std::FILE* file = nullptr;
    std::string path;      // where it goes
    std::string tempPath;  // its temporary name; empty while it has none
};

// Opens the file to write in the folder of `path`.
std::optional<PendingFile> beginPendingFile(const std::string& path, std::string& error);

// Gives a file that has no name yet its "<path>.partial-XXXXXX" name, so that
// other processes can open it and write into it; false with a message when the
// filesystem refuses.
bool namePendingFile(PendingFile& pending, std::string& error);

// Flushes and closes the file and renames it into place; on any failure removes it.
bool commitPendingFile(PendingFile& pending, std::string& error);

// Puts every file in place or, when one of them cannot be completed or one of
// the paths is taken by a directory, none: the files already there stay as they
// were. The renames come only after every file has been written and named.
bool commitPendingFiles(std::vector<PendingFile>& pending, std::string& error);

// Closes and removes the temporary file.
void abandonPendingFile(PendingFile& pending);

// Writes each text as the whole of its file, then puts them all in place, or none.
bool writeWholeFiles(const std::vector<std::pair<std::string, std::string>>& pathAndText, std::string& error);

// Removes the temporary file `tempPath` should the process be ended by SIGTERM,
// SIGINT or SIGHUP before the file is committed (the signal then takes its usual
// course): a job whose other processes are stopped leaves nothing behind. One
// path at a time; an empty path stops it.
void removeOnTermination(const std::string& tempPath);

// Copies the file `from` to `path` through a pending file, so `path` holds either
// its old content or the whole copy.
bool copyIntoPlace(const std::string& from, const std::string& path, std::string& error);
