#include "cli/RunReport.h"

#include <ctime>

#include "cli/JsonOutput.h"
#include "platform/posix/AtomicFile.h"

namespace korvane::cli {

std::string UtcText(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

bool WriteRunReport(const std::string& path, const ReportFacts& facts, std::string& why) {
    return posix::WriteFileAtomically(path, ReportDocument(facts), why);
}

}  // namespace korvane::cli
