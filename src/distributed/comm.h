// distributed/comm.h: the collective operations of a distributed run, over MPI
// when the process was started by an MPI launcher, and as their one-process
// identities otherwise (also when the build has no MPI). Every function is
// collective: all ranks call it, in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Comm {
    int rank = 0;
    int size = 1;
    bool mpi = false;  // MPI was started and must be finalised
};

// Whether this build can run on more than one process.
bool mpiBuilt();

// The number of processes the launcher started for the job (Open MPI's mpirun,
// a PMI launcher or a step of Slurm's srun; 1 when a PMIx launcher does not say),
// or 0 when the process was not started by one.
int launchedRanks();

// Starts MPI when the process was launched by an MPI launcher and the build has
// MPI; a one-process communicator otherwise.
Comm startComm();
// Finalises MPI when startComm started it.
void endComm(Comm& comm);

// Element-wise sums over all ranks, in place.
void sumOver(const Comm& comm, std::vector<std::int64_t>& values);
std::int64_t maxOver(const Comm& comm, std::int64_t value);
// The sum over ranks, added in rank order.
double sumOver(const Comm& comm, double value);
double maxOver(const Comm& comm, double value);

// The sum of `value` over the ranks below this one (0 on rank 0).
std::int64_t sumBefore(const Comm& comm, std::int64_t value);

// Every rank's value, by rank.
std::vector<std::int64_t> gatherAll(const Comm& comm, std::int64_t value);

// On rank 0, every rank's text, by rank (nothing on the others). Refuses (false
// on every rank, with a message) when the texts add up to 2^31 bytes or more.
bool gatherText(const Comm& comm, const std::string& text, std::vector<std::string>& all, std::string& error);

// Sends send[sendOffset[r] .. sendOffset[r+1]) to rank r and returns what every
// rank sent to this one, by sending rank. sendOffset has size + 1 entries.
// Refuses (false, with a message) a block of 2^31 elements or more.
bool exchange(const Comm& comm, const std::vector<std::int32_t>& send, const std::vector<std::int64_t>& sendOffset,
              std::vector<std::int32_t>& received, std::string& error);

// Agrees on the outcome of a step: true when `ok` holds on every rank. Otherwise
// `error` holds, on every rank, the message of the lowest rank that failed.
bool agree(const Comm& comm, bool ok, std::string& error);

// The text of rank 0, on every rank.
std::string broadcastText(const Comm& comm, const std::string& text);

// Writes `bytes` at `offset` of the existing file `path`, every rank its own
// range (MPI-IO over MPI). False with a message on this rank's failure.
bool writeAt(const Comm& comm, const std::string& path, std::int64_t offset, std::string_view bytes,
             std::string& error);
