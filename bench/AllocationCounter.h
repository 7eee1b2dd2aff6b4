// Counts heap allocations made through malloc and its relatives, C++ new included.
#pragma once

#include <cstddef>

namespace korvane::bench {

std::size_t AllocationCount();

}  // namespace korvane::bench
