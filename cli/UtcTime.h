// Time as the report and the ledger write it: "2026-12-15T18:27:38.123Z".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvane::cli {

std::string UtcText(std::int64_t msSinceEpoch);
std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace korvane::cli
