#include "cli/RunReport.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/ExitStatus.h"
#include "cli/JsonOutput.h"
#include "cli/PersonReport.h"
#include "platform/posix/AtomicFile.h"

namespace korvane::cli {
namespace {

// What a path that is not a regular file is, as a person says it.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "of another kind";
}

}  // namespace

bool WriteRunReport(const std::string& path, const ReportFacts& facts, std::string& why) {
    return posix::WriteFileAtomically(path, ReportDocument(facts), why);
}

bool ClearReportPath(const std::string& path, std::string& why) {
    struct stat facts{};
    if (::lstat(path.c_str(), &facts) != 0) {
        if (errno == ENOENT) return true;
        why = "'" + path + "' cannot be examined: " + std::strerror(errno);
        return false;
    }
    // Written through, a FIFO would hold the run until someone reads it and
    // a device node would swallow or garble the record; renamed over, the
    // node itself (even /dev/null) would become a regular file. A link would
    // be replaced rather than the file it names.
    if (!S_ISREG(facts.st_mode)) {
        why = "'" + path + "' is " + KindOf(facts.st_mode) + ", not a regular file; name a regular file or a new one";
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = "the previous report '" + path + "' cannot be removed: " + std::strerror(errno);
        return false;
    }
    return true;
}

int RecordRunReport(const std::string& path, const ReportFacts& facts) {
    std::string why;
    if (WriteRunReport(path, facts, why)) return facts.exitStatus;
    // A file there now is not this run's whole, durable report: one renamed
    // into a folder that would not sync, or one another process wrote to the
    // same path while this run went on.
    struct stat left{};
    if (::lstat(path.c_str(), &left) == 0 && S_ISREG(left.st_mode)) ::unlink(path.c_str());
    const bool noneLeft = ::lstat(path.c_str(), &left) != 0 && errno == ENOENT;
    PersonLine("--report: %s; this run has no report%s", why.c_str(),
               noneLeft ? ", and none is left at that path" : "");
    return facts.exitStatus == kExitSuccess ? kExitNotRecorded : facts.exitStatus;
}

}  // namespace korvane::cli
