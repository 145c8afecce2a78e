/*
 * Gives the ranks of a run their sums, maxima, gathers, row exchange and shared file writes, with
 * one set of functions for builds with MPI and one for builds without. In the MPI build comm.mpi
 * decides at run time: while it is false, the functions give the answer of a single process and
 * leave MPI alone. startComm() comes first and endComm() last. In between, the ranks have to make
 * the same calls in the same order, because nearly all of the work is done by collective
 * operations on MPI_COMM_WORLD. Functions that can fail return false and fill `error`, and agree()
 * turns separate outcomes into one shared verdict.
 */
#include "distributed/comm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#if ANONYMISE_HAVE_MPI
// Has to stand before the include: it keeps Open MPI's header from pulling in its old C++
// bindings.
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>
#endif

namespace {

int envInt(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

// One rank's share of the file, written with pwrite where there is no MPI-IO.
bool writeLocally(const std::string& path, std::int64_t offset, std::string_view bytes, std::string& error) {
    // Without O_CREAT or O_TRUNC the file has to exist already, and the bytes outside this share
    // stay as they are.
    const int fd = open(path.c_str(), O_WRONLY);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        // pwrite may take fewer bytes than asked. With offset 100 and 10 bytes, a first write of 4
        // continues at 104.
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) +
                                                                                     static_cast<off_t>(done));
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (!ok) error = path + ": cannot write the file: " + std::strerror(errno) + "\n";
    // A delayed write error can surface at close, so that counts as a failure too; a message from
    // an earlier failure is kept.
    if (fd >= 0 && close(fd) != 0 && ok) {
        error = path + ": cannot write the file: " + std::strerror(errno) + "\n";
        ok = false;
    }
    return ok;
}

}  // namespace

int launchedRanks() {
    // mpirun of Open MPI, PMI launchers (MPICH's, srun --mpi=pmi2), a step of srun.
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_STEP_NUM_TASKS"}) {
        const int n = envInt(name);
        if (n > 0) return n;
    }
    return std::getenv("PMIX_RANK") ? 1 : 0;  // a PMIx launcher that does not say how many
}

#if ANONYMISE_HAVE_MPI

bool mpiBuilt() { return true; }

Comm startComm() {
    Comm comm;
    if (launchedRanks() == 0) return comm;
    MPI_Init(nullptr, nullptr);
    MPI_Comm_rank(MPI_COMM_WORLD, &comm.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &comm.size);
    comm.mpi = true;
    return comm;
}

void endComm(Comm& comm) {
    // No rank leaves before every rank is here: mpirun ends the whole job when one
    // process exits with a failure, which could cut off rank 0's message.
    if (comm.mpi) {
        MPI_Barrier(MPI_COMM_WORLD);
        MPI_Finalize();
    }
    // Later calls then take the single-process path instead of calling MPI after MPI_Finalize, and
    // a second endComm() does nothing.
    comm.mpi = false;
}

void sumOver(const Comm& comm, std::vector<std::int64_t>& values) {
    if (!comm.mpi || values.empty()) return;
    MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_INT64_T, MPI_SUM,
                  MPI_COMM_WORLD);
}

std::int64_t maxOver(const Comm& comm, std::int64_t value) {
    if (comm.mpi) MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
    return value;
}

double sumOver(const Comm& comm, double value) {
    if (!comm.mpi) return value;
    // Gathered and added in rank order, so the sum does not depend on the reduction tree.
    std::vector<double> all(static_cast<std::size_t>(comm.size));
    // Rounding makes the order matter: in doubles (1e16 + 1) - 1e16 gives 0, while (1e16 - 1e16) +
    // 1 gives 1.
    MPI_Allgather(&value, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, MPI_COMM_WORLD);
    double total = 0.0;
    for (const double v : all) total += v;
    return total;
}

double maxOver(const Comm& comm, double value) {
    if (comm.mpi) MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return value;
}

std::int64_t sumBefore(const Comm& comm, std::int64_t value) {
    if (!comm.mpi) return 0;
    std::int64_t before = 0;
    // Values 3, 5 and 2 on ranks 0 to 2 give 0, 3 and 8.
    MPI_Exscan(&value, &before, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    return comm.rank == 0 ? 0 : before;  // MPI leaves rank 0's result undefined
}

std::vector<std::int64_t> gatherAll(const Comm& comm, std::int64_t value) {
    std::vector<std::int64_t> all(static_cast<std::size_t>(comm.size), value);
    if (comm.mpi) MPI_Allgather(&value, 1, MPI_INT64_T, all.data(), 1, MPI_INT64_T, MPI_COMM_WORLD);
    return all;
}

bool gatherText(const Comm& comm, const std::string& text, std::vector<std::string>& all, std::string& error) {
    all.clear();
    if (!comm.mpi) {
        all.push_back(text);
        return true;
    }
    // Each rank learns all lengths, so the size test below comes out the same everywhere and no
    // rank is left waiting in the gather.
    const std::vector<std::int64_t> length = gatherAll(comm, static_cast<std::int64_t>(text.size()));
    std::int64_t total = 0;
    for (const std::int64_t n : length) total += n;
    if (total > std::numeric_limits<int>::max()) {
        error = "the ranks' records add up to more than 2 GiB to gather on one rank\n";
        return false;
    }
    std::vector<int> count;
    std::vector<int> offset;
    for (const std::int64_t n : length) {
        // Pushed before this rank's count, so count.back() is still the previous rank's. Lengths
        // 3, 0 and 4 give offsets 0, 3 and 3.
        offset.push_back(offset.empty() ? 0 : offset.back() + count.back());
        count.push_back(static_cast<int>(n));
    }
    // Rank 0 alone needs the buffer; the other ranks return true with `all` empty.
    std::string joined(comm.rank == 0 ? static_cast<std::size_t>(total) : 0, '\0');
    MPI_Gatherv(text.data(), static_cast<int>(text.size()), MPI_CHAR, joined.data(), count.data(), offset.data(),
                MPI_CHAR, 0, MPI_COMM_WORLD);
    if (comm.rank != 0) return true;
    for (std::size_t r = 0; r < length.size(); ++r) {
        all.push_back(joined.substr(static_cast<std::size_t>(offset[r]), static_cast<std::size_t>(count[r])));
    }
    return true;
}

bool exchange(const Comm& comm, const std::vector<std::int32_t>& send, const std::vector<std::int64_t>& sendOffset,
              std::vector<std::int32_t>& received, std::string& error) {
    if (!comm.mpi) {
        received = send;
        return true;
    }
    const auto size = static_cast<std::size_t>(comm.size);
    std::vector<int> sendCount(size), sendDispl(size), recvCount(size), recvDispl(size);
    constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
    // sendOffset has one entry more than there are ranks, the last being the total. If that is too
    // large the casts below can lose bits, but then the call returns before using them.
    bool fits = sendOffset[size] <= kLimit;
    for (std::size_t r = 0; r < size; ++r) {
        sendCount[r] = static_cast<int>(sendOffset[r + 1] - sendOffset[r]);
        sendDispl[r] = static_cast<int>(sendOffset[r]);
    }
    // Every rank learns whether every block fits before any block moves.
    int allFit = fits ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &allFit, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (allFit == 0) {
        error = "a rank's share of the rows exceeds 2^31 values; run on more ranks\n";
        return false;
    }
    MPI_Alltoall(sendCount.data(), 1, MPI_INT, recvCount.data(), 1, MPI_INT, MPI_COMM_WORLD);
    std::int64_t total = 0;
    for (std::size_t r = 0; r < size; ++r) total += recvCount[r];
    // What a rank sends may fit while what it receives does not: two ranks sending 1.5e9 values
    // each to rank 0 make 3e9, above the limit of 2147483647.
    allFit = total <= kLimit ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &allFit, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (allFit == 0) {
        error = "a rank's share of the rows exceeds 2^31 values; run on more ranks\n";
        return false;
    }
    int at = 0;
    for (std::size_t r = 0; r < size; ++r) {
        recvDispl[r] = at;
        at += recvCount[r];
    }
    received.assign(static_cast<std::size_t>(total), 0);
    MPI_Alltoallv(send.data(), sendCount.data(), sendDispl.data(), MPI_INT32_T, received.data(), recvCount.data(),
                  recvDispl.data(), MPI_INT32_T, MPI_COMM_WORLD);
    return true;
}

bool agree(const Comm& comm, bool ok, std::string& error) {
    if (!comm.mpi) return ok;
    // comm.size stands for success, as no rank has that number. If ranks 1 and 3 of 4 fail, the
    // minimum of 4, 1, 4 and 3 picks rank 1.
    int firstFailed = ok ? comm.size : comm.rank;
    MPI_Allreduce(MPI_IN_PLACE, &firstFailed, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (firstFailed == comm.size) return true;
    int length = comm.rank == firstFailed ? static_cast<int>(error.size()) : 0;
    MPI_Bcast(&length, 1, MPI_INT, firstFailed, MPI_COMM_WORLD);
    // The length travels first so that the receivers can size their buffers. The message of the
    // lowest failed rank replaces any other, also on ranks that succeeded.
    error.resize(static_cast<std::size_t>(length));
    MPI_Bcast(error.data(), length, MPI_CHAR, firstFailed, MPI_COMM_WORLD);
    return false;
}

std::string broadcastText(const Comm& comm, const std::string& text) {
    if (!comm.mpi) return text;
    std::string out = text;
    int length = static_cast<int>(out.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    out.resize(static_cast<std::size_t>(length));
    MPI_Bcast(out.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    return out;
}

bool writeAt(const Comm& comm, const std::string& path, std::int64_t offset, std::string_view bytes,
             std::string& error) {
    if (!comm.mpi) return writeLocally(path, offset, bytes, error);
    MPI_File file;
    // Opening is collective, so each rank has to call writeAt(), even with no bytes to write. By
    // default MPI reports file errors through return codes, which the status tests rely on.
    int status = MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
    if (status != MPI_SUCCESS) {
        error = path + ": cannot open the file for writing\n";
        return false;
    }
    // MPI counts are int: write in pieces of at most 1 GiB.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t done = 0;
    while (status == MPI_SUCCESS && done < bytes.size()) {
        // A share of 2.5 GiB goes out as 1, 1 and 0.5 GiB. These writes are not collective, so
        // ranks may need different numbers of them.
        const std::size_t n = std::min(kPiece, bytes.size() - done);
        MPI_Status written;
        status = MPI_File_write_at(file, static_cast<MPI_Offset>(offset) + static_cast<MPI_Offset>(done),
                                   bytes.data() + done, static_cast<int>(n), MPI_CHAR, &written);
        done += n;
    }
    // Closing is collective, so it happens after a failed write too; otherwise the other ranks
    // could wait here for this one.
    const int closed = MPI_File_close(&file);
    if (status != MPI_SUCCESS || closed != MPI_SUCCESS) {
        error = path + ": cannot write the file\n";
        return false;
    }
    return true;
}

#else

bool mpiBuilt() { return false; }

Comm startComm() { return Comm{}; }
void endComm(Comm&) {}
void sumOver(const Comm&, std::vector<std::int64_t>&) {}
std::int64_t maxOver(const Comm&, std::int64_t value) { return value; }
double sumOver(const Comm&, double value) { return value; }
double maxOver(const Comm&, double value) { return value; }
std::int64_t sumBefore(const Comm&, std::int64_t) { return 0; }
std::vector<std::int64_t> gatherAll(const Comm&, std::int64_t value) { return {value}; }

// With one rank the only block is its own, so the offsets are not needed.
bool exchange(const Comm&, const std::vector<std::int32_t>& send, const std::vector<std::int64_t>&,
              std::vector<std::int32_t>& received, std::string&) {
    received = send;
    return true;
}

bool gatherText(const Comm&, const std::string& text, std::vector<std::string>& all, std::string&) {
    all = {text};
    return true;
}

bool agree(const Comm&, bool ok, std::string&) { return ok; }
std::string broadcastText(const Comm&, const std::string& text) { return text; }

bool writeAt(const Comm&, const std::string& path, std::int64_t offset, std::string_view bytes,
             std::string& error) {
    return writeLocally(path, offset, bytes, error);
}

#endif
