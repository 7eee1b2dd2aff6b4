/*
 * Formats milliseconds since the Unix epoch as UTC text with milliseconds, from an integer or from
 * a system_clock time point cut to whole milliseconds.
 */
#include "cli/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace korvane::cli {

std::string UtcText(std::int64_t msSinceEpoch) {
    // Division drops the milliseconds, which the remainder adds back: 1500 gives second 1 and
    // ".500".
    const std::time_t seconds = msSinceEpoch / 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[80];  // room for any year the compiler imagines
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  int(msSinceEpoch % 1000));
    return text;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
    return UtcText(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace korvane::cli
