// run/parallel.h: a small pool of worker threads for loops whose iterations are
// independent. Results never depend on the number of threads: every iteration
// writes only its own output, and reductions are left to the caller.
#pragma once

#include <cstddef>
#include <functional>

// The cores this process may run on.
int usableCores();

// Sets the number of threads the loops use (1: run on the calling thread only)
// and returns it: values below 1 mean the usable cores, at most 8, and more
// threads than usable cores are cut to their number. Should the system refuse
// to start some of them, the loops run on those it started.
int setThreadCount(int threads);
int threadCount();

// Calls body(begin, end) on disjoint ranges that together cover 0..n-1. Runs on
// the calling thread alone when n is below `minParallel`, or when called from
// within the body of another loop.
void parallelFor(std::size_t n, std::size_t minParallel, const std::function<void(std::size_t, std::size_t)>& body);

// Calls task(i) for every i in 0..n-1, each taken by the next free thread: for a
// few tasks of uneven length, which parallelFor could put in one range. Within
// the body of another loop, on the calling thread alone.
void parallelEach(std::size_t n, const std::function<void(std::size_t)>& task);
