// input/limits.h: sizes checked before they are allocated.
#pragma once

#include <cstdint>
#include <string>

#include "input/inputError.h"

// count * each, or UINT64_MAX when the product does not fit.
std::uint64_t bytesFor(std::uint64_t count, std::uint64_t each);
// a + b, or UINT64_MAX when the sum does not fit.
std::uint64_t addBytes(std::uint64_t a, std::uint64_t b);

// The machine's physical memory (sysconf), or the smaller limit set below.
std::uint64_t memoryLimitBytes();
// Lowers the limit for this process, for harnesses that run many inputs in a
// small space; 0 restores the physical memory.
void setMemoryLimitBytes(std::uint64_t bytes);

// True when `bytes` fit the limit. Otherwise `error` reads
// "<what> would need <size> of memory, more than the <limit> this machine has" (or
// "this process may use", under a lowered limit).
bool checkMemoryFor(std::uint64_t bytes, const std::string& what, InputError& error);
