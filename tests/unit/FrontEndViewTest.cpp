// What the command line shows a person: the fleet's board and table, lines
// wrapped for the terminal, colour, and the words for each failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"

#include "cli/Colour.h"
#include "cli/ExitStatus.h"
#include "cli/FleetBoard.h"
#include "cli/Terminal.h"
#include "platform/posix/PosixFirmwareFile.h"

namespace korvane::cli {
namespace {

constexpr std::int64_t kSecond = 1000000;

// `count` devices at 10.0.0.N: `running` still sending, the rest ended
// one after the other, the first of them stuck waiting for an answer.
std::vector<FleetRow> Fleet(int count, int running) {
    std::vector<FleetRow> rows;
    for (int i = 1; i <= count; ++i) {
        FleetRow row;
        row.device = "10.0.0." + std::to_string(i);
        row.address = row.device;
        row.phase = FleetRow::Phase::AwaitingAnswer;
        row.startUs = 0;
        // With 128-byte blocks, 65536 bytes make 512 blocks and 32768 acknowledged bytes are 256
        // of them, so a row still sending shows block 257 of 512.
        row.total = 65536;
        row.firstBlockUs = 10000;
        row.firstBlockBytes = 128;
        row.acknowledged = 32768;
        row.lastBlockUs = 5 * kSecond;
        row.lastEventUs = 5 * kSecond;
        // Devices 1 to `running` stay unfinished; every later one has ended.
        if (i > running) {
            row.finished = true;
            row.exitStatus = i % 7 == 0 ? kExitPartial : kExitSuccess;
            row.result = i % 7 == 0 ? "failed" : "updated";
            row.reason = "no answer within 10 s (block 10)";
            row.elapsedUs = i * kSecond;
        }
        rows.push_back(row);
    }
    rows[0].lastEventUs = 0;  // waiting since the start
    return rows;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(FleetBoardLines, StayWithinTheTerminalAndKeepTheRunningDevices) {
    const struct {
        int devices;
        int running;
        TerminalSize size;
    } cases[] = {{40, 5, {80, 24}}, {40, 5, {60, 10}}, {40, 30, {80, 24}}, {3, 3, {80, 24}},
                 {40, 5, {30, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.devices) + " devices on " + std::to_string(c.size.columns) + "x" +
                     std::to_string(c.size.rows));
        const std::vector<std::string> lines = BoardLines(Fleet(c.devices, c.running), 6 * kSecond, c.size, false);
        // One row is left for the cursor.
        EXPECT_LE(lines.size(), static_cast<std::size_t>(std::max(c.size.rows - 1, 2)));
        for (const std::string& line : lines) EXPECT_LE(line.size(), static_cast<std::size_t>(c.size.columns - 1)) << line;
        // E.g. 40 devices on 24 rows cannot all be shown, so a "more:" line must appear; 3 devices
        // on 24 rows fit and must not get one.
        const bool fits = c.devices <= c.size.rows - 1;
        EXPECT_EQ(Contains(lines, "more:"), !fits);
        // The stuck device is running: it is never the one left out; nor, where
        // there is room beside the running ones, a device not updated.
        EXPECT_TRUE(Contains(lines, "10.0.0.1 ")) << lines.front();
        // Only fleets of seven or more have a failed device, and only where the running devices
        // leave room: 5 running on 24 rows qualifies (5 < 22), while 30 running on 24 rows or 5 on
        // 3 rows does not.
        if (c.devices >= 7 && c.running < c.size.rows - 2) {
            EXPECT_TRUE(Contains(lines, "failed"));
        }
    }
}

TEST(FleetBoardLines, AWaitingDeviceSaysSoAndItsRateFalls) {
    // Both devices are running; device 1 last heard at 0 s, device 2 at 5 s.
    const std::vector<FleetRow> rows = Fleet(2, 2);
    const std::string early = BoardLines(rows, 6 * kSecond, {100, 24}, false)[0];
    const std::string later = BoardLines(rows, 9 * kSecond, {100, 24}, false)[0];
    // Device 1 has waited since 0 s, so at 6 s and 9 s the board counts those seconds against a 10
    // s limit.
    EXPECT_NE(early.find("waiting for answer, 6 s of 10"), std::string::npos) << early;
    EXPECT_NE(later.find("waiting for answer, 9 s of 10"), std::string::npos) << later;
    // Reads the number after the percentage; acknowledged bytes stay at 32768 while time grows, so
    // the rate must fall.
    const auto rate = [](const std::string& line) { return std::stod(line.substr(line.find('%') + 1)); };
    EXPECT_LT(rate(later), rate(early));
    // A device that answered a moment ago is sending, not waiting.
    const std::string sending = BoardLines(rows, 5 * kSecond + kSecond / 2, {100, 24}, false)[1];
    EXPECT_NE(sending.find("block 257 of 512"), std::string::npos) << sending;
}

TEST(FleetTableLines, FitEightyColumnsAndKeepEveryWordOfTheReason) {
    // A reason column of its own beside short names; below its row beside
    // a host name that leaves the column too narrow.
    for (const std::string name : {"127.0.0.31", "press-right (127.0.0.31)"}) {
        // No device runs; device 2 finished at 2 s and gets the unreachable reason, the others
        // stay updated because none is a seventh.
        std::vector<FleetRow> rows = Fleet(3, 0);
        rows[1].device = name;
        rows[1].exitStatus = kExitUnreached;
        rows[1].reason = "the device cannot be reached (no route to it): check the cable";
        // A width of 0 means no limit to wrap to.
        for (const int columns : {0, 80, 100}) {
            SCOPED_TRACE(name + " in " + std::to_string(columns) + " columns");
            const std::vector<TableLine> lines = TableLines(rows, columns);
            std::string failedRow;
            for (const TableLine& line : lines) {
                if (columns > 0) {
                    // Lines must stay strictly shorter than the width, leaving the last column
                    // free.
                    EXPECT_LT(line.text.size(), static_cast<std::size_t>(columns)) << line.text;
                }
                // Only the unreachable row is painted, and in the failure colour, so the painted
                // lines together are that row.
                if (line.paint) {
                    EXPECT_EQ(*line.paint, Paint::Bad);
                    // Pieces of a wrapped row are joined with spaces, so the word stream survives
                    // however they were broken.
                    failedRow += line.text + " ";
                }
            }
            // Every word of the reason, in order, whatever the breaks.
            std::string words;
            // Device 2's elapsed time shows as "2.0s"; the reason's words follow it.
            std::istringstream after(failedRow.substr(failedRow.find("2.0s") + 4));
            // Collapses every run of spaces and line breaks to one space, so indents and breaks
            // cannot change the comparison.
            for (std::string word; after >> word;) words += (words.empty() ? "" : " ") + word;
            EXPECT_EQ(words, rows[1].reason);
            if (columns == 0) {
                // Without a width nothing wraps: one line per device and one more.
                EXPECT_EQ(lines.size(), rows.size() + 1);
            }
        }
    }
}

TEST(WrappedLines, BreakBetweenWordsAndKeepLongWordsWhole) {
    // A 64-character word is longer than the 40 columns and must stay whole on its own line.
    const std::string digest(64, 'a');
    const struct {
        std::string line;
        int columns;
        std::vector<std::string> lines;
    } cases[] = {
        {"short enough", 80, {"short enough"}},
        {"one two three four", 9, {"one two", "  three", "  four"}},
        {"image fw.bin: 10 bytes, sha256 " + digest, 40,
         {"image fw.bin: 10 bytes, sha256", "  " + digest}},
        {"as it is without a width", 0, {"as it is without a width"}},
        // A table's reason column, a command to copy: their indent stays.
        {"          connection", 40, {"          connection"}},
        {"  korvane-direct --device 127.0.0.12 -- fw.bin", 30,
         {"  korvane-direct --device", "    127.0.0.12 -- fw.bin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(WrappedLines(c.line, c.columns), c.lines) << c.line;
}

// NO_COLOR set and non-empty turns off Auto; Always ignores it but still colours stdout only when
// it is a terminal, while stderr is coloured either way.
TEST(Colours, OnATerminalUnlessAskedAndNeverAgainstNoColor) {
    const struct {
        ColourChoice choice;
        const char* noColor;
        bool stdoutTerminal, stderrTerminal;
        bool onStdout, onStderr;
    } cases[] = {
        {ColourChoice::Auto, nullptr, true, true, true, true},
        {ColourChoice::Auto, nullptr, false, true, false, true},
        {ColourChoice::Auto, "1", true, true, false, false},
        {ColourChoice::Auto, "", true, true, true, true},  // empty counts as unset
        {ColourChoice::Always, "1", true, false, true, true},
        {ColourChoice::Always, nullptr, false, false, false, true},  // stdout's texts stay exact
        {ColourChoice::Never, nullptr, true, true, false, false},
    };
    for (const auto& c : cases) {
        const Colours colours = ChooseColours(c.choice, c.noColor, c.stdoutTerminal, c.stderrTerminal);
        EXPECT_EQ(colours.onStdout, c.onStdout);
        EXPECT_EQ(colours.onStderr, c.onStderr);
    }
    EXPECT_EQ(Painted("failed", Paint::Bad, false), "failed");
    // Painted wraps the text in the ANSI codes for bold red and a reset after it.
    EXPECT_EQ(Painted("failed", Paint::Bad, true), "\033[1;31mfailed\033[0m");
}

// Only the verdict, the cause and the open failure are set; every other field keeps its default.
RunOutcome Failed(FailureCause cause, OpenFailure openFailure = OpenFailure::Unknown) {
    RunOutcome outcome;
    outcome.verdict = Verdict::Failure;
    outcome.cause = cause;
    outcome.openFailure = openFailure;
    return outcome;
}

TEST(ErrorCauses, SayTheCauseAndWhatToCheck) {
    const struct {
        RunOutcome outcome;
        const char* reason;
        // For Refused, Unreachable and ConnectTimedOut the open failure stays Unknown, since it
        // concerns only CannotOpen.
        const char* nextStep;  // the start of it; nullptr: none
    } cases[] = {
        {Failed(FailureCause::CannotOpen, OpenFailure::NoSuchFile), "the file cannot be opened: no such file",
         "check the file's name"},
        {Failed(FailureCause::CannotOpen, OpenFailure::IsFolder), "the file cannot be opened: it is a folder",
         "name the image file inside it"},
        {Failed(FailureCause::CannotOpen, OpenFailure::PermissionDenied),
         "the file cannot be opened: permission denied", "check the file's permissions"},
        {Failed(FailureCause::CannotOpen, OpenFailure::NotPlainFile),
         "the file cannot be opened: it is not a plain file", "check the file's name"},
        {Failed(FailureCause::Refused), "the device refused the connection", "check that it is the device's address"},
        {Failed(FailureCause::Unreachable), "the device cannot be reached (no route to it)",
         "check the address, the cable"},
        {Failed(FailureCause::ConnectTimedOut), "no answer to the connection within 5 s",
         "check that the device is on"},
        {Failed(FailureCause::WrongToken), "the device rejected the block (wrong token)", nullptr},
    };
    for (const auto& c : cases) {
        // DescribeCause writes into a caller's buffer, and 384 chars leave room for the longest of
        // these reasons.
        char reason[384];
        DescribeCause(c.outcome, reason, sizeof reason);
        EXPECT_STREQ(reason, c.reason);
        const char* next = NextStep(c.outcome);
        if (c.nextStep == nullptr) {
            EXPECT_EQ(next, nullptr) << c.reason;
        } else {
            ASSERT_NE(next, nullptr) << c.reason;
            // rfind from position 0 tests only whether the next step starts with the expected
            // words.
            EXPECT_EQ(std::string(next).rfind(c.nextStep, 0), 0u) << next;
        }
    }
    EXPECT_STREQ(CauseName(FailureCause::Unreachable), "unreachable");
}

TEST(PosixFirmwareFile, SaysWhyItCannotOpen) {
    // mkdtemp replaces the Xs with a unique name and creates the folder, so runs do not share
    // paths.
    char folder[] = "/tmp/korvane-open-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string base = folder;
    const std::string fifo = base + "/fifo";
    // A FIFO exists but is not a regular file, giving the NotPlainFile case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        OpenFailure why;
    } cases[] = {
        {base + "/missing.bin", OpenFailure::NoSuchFile},
        {base + "/missing/deeper.bin", OpenFailure::NoSuchFile},
        {base, OpenFailure::IsFolder},
        {fifo, OpenFailure::NotPlainFile},
    };
    // A missing file and a missing parent folder both count as NoSuchFile; the folder itself is
    // IsFolder.
    for (const auto& c : cases) {
        posix::PosixFirmwareFile file;
        EXPECT_FALSE(file.Open(c.path.c_str())) << c.path;
        EXPECT_EQ(file.WhyNotOpened(), c.why) << c.path;
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

// Another program writing the file between its opening and its reading:
// the image would be part old, part new, or cut short, yet look whole.
TEST(PosixFirmwareFile, RefusesAFileWrittenWhileRead) {
    const testing::TempFolder folder;
    const std::string path = folder.Path("image.bin");
    const std::string old(1000, 'o');
    // A rename replaces the path's entry but the open descriptor keeps the old file, so that case
    // still reads the 1000 old bytes.
    const struct {
        const char* change;
        std::function<void()> make;
        long read;  // what Read gives: the whole old image, or -1
    } cases[] = {
        {"nothing changes", [] {}, 1000},
        {"it grows", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }, -1},
        {"it shrinks", [&] { ASSERT_EQ(::truncate(path.c_str(), 500), 0); }, -1},
        {"it is rewritten in place",
         [&] {
             // Same length and in place, so only the modification time can reveal the change.
             std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << std::string(1000, 'n');
             // The kernel's clock for file times is coarse: make the change visible.
             const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 1, 0}};
             // The access time is left as it is; only the modification time moves a second ahead.
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
         },
         -1},
        {"another file is put in its place",
         [&] {
             std::ofstream(path + ".new", std::ios::binary) << std::string(1000, 'n');
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         1000},
    };
    for (const auto& c : cases) {
        // Each case starts from the 1000 old bytes, overwriting whatever the previous case left at
        // the path, the renamed file included.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
        posix::PosixFirmwareFile file;
        ASSERT_TRUE(file.Open(path.c_str())) << c.change;
        c.make();
        // Exactly the old size, zeroed, so a short read would leave zeros that fail the
        // comparison.
        std::uint8_t image[1000] = {};
        EXPECT_EQ(file.Read(image, sizeof image), c.read) << c.change;
        // Contents are checked only when Read claims success.
        if (c.read > 0) {
            EXPECT_EQ(std::string(image, image + sizeof image), old) << c.change;
        }
    }
}

}  // namespace
}  // namespace korvane::cli
