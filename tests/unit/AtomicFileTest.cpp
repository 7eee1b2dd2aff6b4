/*
 * Checks WriteFileAtomically. A write creates or fully replaces the target and leaves no other
 * file in the folder. When a step fails, the target and the folder stay as they were, and the
 * message names both the failed step and the path. The failing cases run the writer in a child
 * process through RunInChild, so the limits and lowered privileges set there never reach the test
 * process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/cpplib/ChildProcess.h"
#include "TempFolder.h"
#include "platform/posix/AtomicFile.h"

namespace korvane::posix {
namespace {

using testing::BecomeUnprivileged;
using testing::Contents;
using testing::RunInChild;
using testing::TempFolder;

TEST(AtomicFile, CreatesAndReplacesTheWholeFile) {
    const TempFolder folder;
    const std::string path = folder.Path("report.json");
    std::string why;
    ASSERT_TRUE(WriteFileAtomically(path, std::string(100000, 'o'), why)) << why;
    EXPECT_EQ(Contents(path), std::string(100000, 'o'));
    // Writing this 14-byte text over the 100000-byte file shows that the file is replaced, not
    // overwritten in place, since an in-place write would leave the old tail behind.
    const std::string shorter = "{\"schema\": 1}\n";
    ASSERT_TRUE(WriteFileAtomically(path, shorter, why)) << why;
    EXPECT_EQ(Contents(path), shorter) << "nothing of the longer old file may remain";
    EXPECT_EQ(folder.Names(), std::set<std::string>{"report.json"});
}

TEST(AtomicFile, LeavesTheTargetAsItWasWhenAStepFails) {
    const std::string old = "old report\n";
    const std::string content(64 * 1024, 'n');
    const struct {
        const char* name;
        const char* target;
        std::function<void(const TempFolder&)> prepare;  // in the test process
        std::function<bool()> inChild;                    // what the writer may do
        const char* reason;
    } cases[] = {
        {"the folder is missing", "missing/report.json", [](const TempFolder&) {}, [] { return true; },
         "cannot create a temporary file"},
        {"the folder cannot be written", "report.json",
         [](const TempFolder& folder) { ::chmod(folder.Path("").c_str(), 0755); },
         [] { return BecomeUnprivileged(); }, "cannot create a temporary file"},
        {"the disk takes only part of it", "report.json", [](const TempFolder&) {},
         [] {
             // With SIGXFSZ ignored, a write past the 1000-byte limit fails with an error instead
             // of killing the child. The 64 KiB content is then written only in part.
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit small{1000, 1000};
             return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
         },
         "cannot write the temporary file"},
        {"the target is a folder", "report.json",
         [](const TempFolder& folder) { ::mkdir(folder.Path("report.json").c_str(), 0755); },
         [] { return true; }, "cannot rename the temporary file over it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const std::string path = folder.Path(c.target);
        c.prepare(folder);
        // When the folder is missing or the target is a folder, this stream cannot open. In those
        // cases `was` holds whatever Contents reads at that path.
        std::ofstream(path) << old;  // where the case leaves room for a file
        const std::string was = Contents(path);
        const auto before = folder.Names();

        const auto written = RunInChild([&](std::string& said) {
            // Exit 100 marks a preparation that failed in the child. It is kept apart from the
            // writer's own failure, which exits 1.
            if (!c.inChild()) return 100;
            return WriteFileAtomically(path, content, said) ? 0 : 1;
        });
        EXPECT_EQ(written.exitStatus, 1) << written.said;
        EXPECT_NE(written.said.find(c.reason), std::string::npos) << written.said;
        EXPECT_NE(written.said.find(path), std::string::npos) << written.said;
        EXPECT_EQ(Contents(path), was);
        EXPECT_EQ(folder.Names(), before) << "a temporary file was left";
    }
}

}  // namespace
}  // namespace korvane::posix
