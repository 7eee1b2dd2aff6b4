/*
 * Tests the Ledger, a SQLite file of device-run rows, both through its own calls and from outside.
 * Helpers build databases with the plain SQLite API and read single numbers back read-only, so
 * these checks do not depend on the Ledger itself. Entry makes a filled-in LedgerEntry that each
 * test adjusts, and RecordOne opens a ledger, records one row and lets it go out of scope. The
 * tests cover which files Open accepts or refuses, that every field comes back through Record and
 * History, ordering and lookup by device, concurrent writers across processes and threads, a
 * writer killed mid-write, lock waits that a stop cuts short, and the IsCurrent rule.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/Ledger.h"
#include "tests/cpplib/ChildProcess.h"
#include "TempFolder.h"

namespace korvane::cli {
namespace {

using testing::BecomeUnprivileged;
using testing::Contents;
using testing::RunInChild;
using testing::TempFolder;

// A database made without the ledger, to stand for files of other versions.
void MakeDatabase(const std::string& path, const char* sql) {
    // sqlite3_open creates the file when it is absent, so this both makes and fills a database; a
    // failed ASSERT returns early from this void function and fails the calling test.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // sqlite3_exec runs every statement in `sql` in turn, so one call can create and drop tables
    // and set user_version together.
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The single number `sql` yields, read without the ledger.
std::int64_t Query(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // The caller sees -1 when the file cannot be opened, the statement does not prepare, or it
    // yields no row, so any such failure shows up as -1 in the expectation's message.
    std::int64_t value = -1;
    sqlite3_stmt* statement = nullptr;
    // Opened read-only, so querying a path neither creates a file nor changes one the test wants
    // unchanged.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    // sqlite3_finalize and sqlite3_close do nothing on null, so this cleanup runs the same
    // whichever step above failed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// A complete entry for `device` whose result defaults to updated, with label, stage and cause left
// at their defaults so each test sets only what it checks; image bytes and acknowledged bytes are
// both 524288, as for a whole transfer.
LedgerEntry Entry(const std::string& device, const char* result = "updated") {
    LedgerEntry entry;
    entry.device = device;
    entry.mac = "02:00:00:00:00:01";
    entry.imageSha256 = std::string(64, 'a');
    entry.imageBytes = 524288;
    entry.result = result;
    entry.bytesAcknowledged = 524288;
    entry.elapsedMs = 4300;
    return entry;
}

void RecordOne(const std::string& path) {
    Ledger ledger;
    std::string why;
    ASSERT_TRUE(ledger.Open(path, why)) << why;
    ASSERT_TRUE(ledger.Record(Entry("10.0.0.1"), why)) << why;
}

// For each case the path is prepared, then a child that has given up privileges tries Open and one
// Record, and the parent checks the result from outside with SQLite.
TEST(Ledger, OpensOrRefusesEachKindOfFile) {
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* refusal;  // nullptr: it opens
        // Rows the file holds before the child records its own, so a file that opens must end with
        // one more.
        int rowsBefore;
    } cases[] = {
        {"new", [](const std::string&) {}, nullptr, 0},
        {"current", RecordOne, nullptr, 1},
        {"empty file (version 0)", [](const std::string& path) { std::ofstream{path}; }, nullptr, 0},
        {"version-0 database without tables",
         [](const std::string& path) { MakeDatabase(path, "CREATE TABLE t(x); DROP TABLE t;"); },
         nullptr, 0},
        {"version-0 database of something else",
         [](const std::string& path) { MakeDatabase(path, "CREATE TABLE notes(x);"); },
         "a database of something else", 0},
        {"newer",
         [](const std::string& path) {
             // user_version 2 is one past the version the refusal text names, so Open must treat
             // the file as newer.
             MakeDatabase(path, "CREATE TABLE device_runs(x); PRAGMA user_version=2;");
         },
         "has schema version 2, newer than version 1", 0},
        {"not a database",
         [](const std::string& path) { std::ofstream{path} << std::string(4096, 'x'); },
         "not a database", 0},
        {"read-only",
         [](const std::string& path) {
             // Recorded first so the file is a valid current ledger and only its mode makes Open
             // refuse.
             RecordOne(path);
             ::chmod(path.c_str(), 0444);
         },
         "is read-only", 0},
        {"folder", [](const std::string& path) { ::mkdir(path.c_str(), 0777); }, "is a folder", 0},
        {"in a missing folder", [](const std::string&) {}, "its folder does not exist", 0},
        // Write-ahead logging keeps files beside the ledger.
        {"in a folder that cannot be written",
         [](const std::string& path) {
             ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0777);
             // The ledger exists and is valid before its folder loses write permission, so only
             // the folder's mode is being tested.
             RecordOne(path);
             ::chmod(path.substr(0, path.rfind('/')).c_str(), 0555);
         },
         "its folder cannot be written (Permission denied)", 0},
    };
    // Each case gets a fresh folder open to every user, so the unprivileged child can create files
    // in it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder(/*everyone=*/true);
        // Cases named "in a ..." are about the ledger's own folder.
        const std::string path =
            folder.Path(std::string(c.name).rfind("in a", 0) == 0 ? "sub/ledger" : "ledger");
        // As nobody, where root would write a read-only file anyway.
        const auto opened = RunInChild([&](std::string& said) {
            // Exit codes: 100 could not drop privileges, 0 opened and recorded, 101 opened but
            // Record failed, 1 refused with the file byte-for-byte unchanged, 102 refused but the
            // file changed.
            if (!BecomeUnprivileged()) return 100;
            c.make(path);
            // Snapshot taken after make, so a refusal that touched the file can be told apart from
            // one that left it alone.
            const std::string before = Contents(path);
            Ledger ledger;
            // Record runs in the child as the same user that opened the file, so a file that opens
            // but cannot be written fails with 101.
            if (ledger.Open(path, said)) return ledger.Record(Entry("10.0.0.2"), said) ? 0 : 101;
            return Contents(path) == before ? 1 : 102;
        });
        if (c.refusal == nullptr) {
            // ASSERT rather than EXPECT: the file checks below mean nothing unless the child
            // opened and recorded.
            ASSERT_EQ(opened.exitStatus, 0) << opened.said;
            EXPECT_EQ(Query(path, "PRAGMA user_version"), kLedgerSchemaVersion);
            // The file header's read and write versions: 2 for write-ahead logging.
            EXPECT_EQ(Contents(path).substr(18, 2), std::string("\2\2", 2)) << "no write-ahead log";
            // For the current case this is 2: RecordOne's row plus the child's.
            EXPECT_EQ(Query(path, "SELECT count(*) FROM device_runs"), c.rowsBefore + 1);
        } else {
            EXPECT_EQ(opened.exitStatus, 1) << "opened, or changed the file it refused: " << opened.said;
            // The refusal must both give the reason and contain the full path, so the message
            // identifies which file was refused.
            EXPECT_NE(opened.said.find(c.refusal), std::string::npos) << opened.said;
            EXPECT_NE(opened.said.find(path), std::string::npos) << opened.said;
        }
    }
}

// One entry has every optional field set and one has the MAC cleared; History must return both
// unchanged, plus the fields the Ledger fills in itself: host, time in ms and a UTC text.
TEST(Ledger, RecordsEveryFieldAndReadsItBack) {
    const TempFolder folder;
    Ledger ledger;
    std::string why;
    ASSERT_TRUE(ledger.Open(folder.Path("ledger"), why)) << why;

    LedgerEntry full = Entry("192.168.0.200");
    full.label = "line 3";
    full.stage = "transfer";
    full.cause = "no-answer";
    full.result = "failed";
    full.bytesAcknowledged = 251904;
    LedgerEntry sparse = Entry("127.0.0.1", "not-found");
    // A cleared MAC must come back as an empty optional.
    sparse.mac.reset();
    sparse.imageBytes = 1;
    sparse.bytesAcknowledged = 0;

    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Record's own timestamp must fall between these two readings of the same wall clock.
    const std::int64_t before = now();
    ASSERT_TRUE(ledger.Record(full, why)) << why;
    ASSERT_TRUE(ledger.Record(sparse, why)) << why;
    const std::int64_t after = now();

    std::vector<LedgerEntry> rows;
    ASSERT_TRUE(ledger.History(std::nullopt, rows, why)) << why;
    ASSERT_EQ(rows.size(), 2u);
    // Zero-filled, and gethostname is given one byte less than its size, so the name stays
    // terminated even when it fills the buffer.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // History returns newest first, so sparse, recorded second, is row 0.
    const LedgerEntry* written[] = {&sparse, &full};  // newest first
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LedgerEntry& row = rows[i];
        const LedgerEntry& entry = *written[i];
        SCOPED_TRACE(entry.device);
        EXPECT_EQ(row.label, entry.label);
        EXPECT_EQ(row.device, entry.device);
        EXPECT_EQ(row.mac, entry.mac);
        EXPECT_EQ(row.imageSha256, entry.imageSha256);
        EXPECT_EQ(row.imageBytes, entry.imageBytes);
        EXPECT_EQ(row.result, entry.result);
        EXPECT_EQ(row.stage, entry.stage);
        EXPECT_EQ(row.cause, entry.cause);
        EXPECT_EQ(row.bytesAcknowledged, entry.bytesAcknowledged);
        EXPECT_EQ(row.elapsedMs, entry.elapsedMs);
        EXPECT_EQ(row.host, host);
        EXPECT_GE(row.timeMs, before);
        EXPECT_LE(row.timeMs, after);
        EXPECT_EQ(row.timeUtc.size(), 24u) << row.timeUtc;
        EXPECT_EQ(row.timeUtc.back(), 'Z') << row.timeUtc;
        // Checks the milliseconds in the text against timeMs: adding 1000 and dropping the first
        // digit zero-pads, so a timeMs ending in 7 gives 1007, then 007, which must be characters
        // 20 to 22.
        EXPECT_EQ(std::to_string(1000 + row.timeMs % 1000).substr(1), row.timeUtc.substr(20, 3))
            << row.timeUtc;
    }
}

TEST(Ledger, ReadsNewestFirstAndByDevice) {
    const TempFolder folder;
    Ledger ledger;
    std::string why;
    ASSERT_TRUE(ledger.Open(folder.Path("ledger"), why)) << why;
    for (const char* device : {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.3"}) {
        ASSERT_TRUE(ledger.Record(Entry(device), why)) << why;
    }
    const auto devices = [](const std::vector<LedgerEntry>& rows) {
        std::vector<std::string> seen;
        for (const auto& row : rows) seen.push_back(row.device);
        return seen;
    };

    std::vector<LedgerEntry> rows;
    ASSERT_TRUE(ledger.History(std::nullopt, rows, why)) << why;
    EXPECT_EQ(devices(rows), (std::vector<std::string>{"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.1"}));
    // rows is reused; the size check below shows that History replaces its contents rather than
    // appending to them.
    ASSERT_TRUE(ledger.History(std::string("10.0.0.1"), rows, why)) << why;
    ASSERT_EQ(devices(rows), (std::vector<std::string>{"10.0.0.1", "10.0.0.1"}));
    // Ids grow with each Record, so newest first means descending id.
    EXPECT_GT(rows[0].id, rows[1].id);

    std::optional<LedgerEntry> last;
    ASSERT_TRUE(ledger.LastEntry("10.0.0.1", last, why)) << why;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->id, rows[0].id);
    // A device with no rows is a successful lookup that empties last, not an error.
    ASSERT_TRUE(ledger.LastEntry("10.0.0.9", last, why)) << why;
    EXPECT_FALSE(last.has_value());
}

// Processes on one host share the file; a fleet's workers share one Ledger.
TEST(Ledger, ProcessesAndThreadsRecordAtOnceAndLoseNothing) {
    const TempFolder folder;
    const std::string path = folder.Path("ledger");
    // 360 rows in all: 2 processes × 3 threads × 60 rows each.
    constexpr int kProcesses = 2;
    constexpr int kThreads = 3;
    constexpr int kRowsEach = 60;
    const auto device = [](int process, int thread) {
        return "10.0." + std::to_string(process) + "." + std::to_string(thread + 1);
    };
    // All wait on one pipe, so that they create the file and write together.
    int start[2];
    // Nothing is ever written to this pipe: a child's read returns 0 only once every write end is
    // closed, which happens when the parent closes its own after forking them all.
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[kProcesses];
    for (int process = 0; process < kProcesses; ++process) {
        children[process] = ::fork();
        // Only a child goes past here, and it must close its own copy of the write end before
        // reading, or its read would never reach end of file.
        if (children[process] != 0) continue;
        ::close(start[1]);
        char go;
        // Any result other than end of file, including an error, exits with 100.
        if (::read(start[0], &go, 1) != 0) ::_exit(100);
        Ledger ledger;
        std::string why;
        if (!ledger.Open(path, why)) ::_exit(101);
        // Set from any of the three threads, hence atomic; the process exits 102 if any Record
        // failed.
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&, thread] {
                for (int i = 0; i < kRowsEach; ++i) {
                    LedgerEntry entry = Entry(device(process, thread));
                    entry.label = std::to_string(i);
                    // stage copies device, so a row mixing the fields of two concurrent writers
                    // would have stage and device differing.
                    entry.stage = entry.device;  // a row of one writer's fields only
                    std::string failure;
                    if (!ledger.Record(entry, failure)) failed = true;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        ::_exit(failed ? 102 : 0);
    }
    ::close(start[0]);
    ::close(start[1]);
    // A child that exits nonzero or dies by a signal fails here, with its raw wait status shown.
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    Ledger ledger;
    std::string why;
    ASSERT_TRUE(ledger.Open(path, why)) << why;
    std::vector<LedgerEntry> rows;
    ASSERT_TRUE(ledger.History(std::nullopt, rows, why)) << why;
    EXPECT_EQ(rows.size(), std::size_t(kProcesses * kThreads * kRowsEach));
    for (const auto& row : rows) EXPECT_EQ(row.stage, row.device) << "row " << row.id;
    for (int process = 0; process < kProcesses; ++process) {
        for (int thread = 0; thread < kThreads; ++thread) {
            ASSERT_TRUE(ledger.History(device(process, thread), rows, why)) << why;
            ASSERT_EQ(rows.size(), std::size_t(kRowsEach)) << device(process, thread);
            for (int i = 0; i < kRowsEach; ++i) {
                // Each writer recorded labels 0 to 59 in order and History is newest first, so
                // rows[0] must hold 59 and rows[59] hold 0; a lost or reordered row shows here.
                EXPECT_EQ(rows[std::size_t(i)].label, std::to_string(kRowsEach - 1 - i))
                    << device(process, thread);
            }
        }
    }
}

// The first ones to open a new file race to create its schema.
TEST(Ledger, ProcessesOpeningANewFileTogetherAllOpenIt) {
    // Ten fresh files, each opened by six processes released together by the closed pipe; every
    // Open must succeed in every round.
    constexpr int kRounds = 10;
    constexpr int kProcesses = 6;
    for (int round = 0; round < kRounds; ++round) {
        const TempFolder folder;
        const std::string path = folder.Path("ledger");
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t children[kProcesses];
        for (pid_t& child : children) {
            child = ::fork();
            if (child != 0) continue;
            ::close(start[1]);
            char go;
            if (::read(start[0], &go, 1) != 0) ::_exit(100);
            Ledger ledger;
            std::string why;
            ::_exit(ledger.Open(path, why) ? 0 : 101);
        }
        ::close(start[0]);
        ::close(start[1]);
        int opened = 0;
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            // Counts only children that exited with 0, so a crash or an exit of 100 or 101 lowers
            // the count.
            opened += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ASSERT_EQ(opened, kProcesses) << "round " << round;
    }
}

// A row is whole or absent however a writer ends: here killed while
// recording rows large enough that each write takes a while.
TEST(Ledger, WriterKilledMidRecordLeavesWholeRows) {
    const TempFolder folder;
    const std::string path = folder.Path("ledger");
    // A 256 KiB label, so each write takes long enough for the kill to land inside one.
    const std::string label(256 * 1024, 'L');
    // All five rounds use the same file, so later rounds also open a file left by an earlier kill.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            Ledger ledger;
            std::string why;
            if (!ledger.Open(path, why)) ::_exit(101);
            // Ready is written only after Open succeeded, so the kill falls among Records.
            if (::write(ready[1], "r", 1) != 1) ::_exit(102);
            // Loops until killed; the child exits by itself only when a Record fails.
            for (int i = 0;; ++i) {
                LedgerEntry entry = Entry("10.0.0.1");
                entry.label = label;
                entry.result = "failed";
                if (!ledger.Record(entry, why)) ::_exit(103);
                // The one success, recorded whole or not at all.
                entry.result = "updated";
                if (!ledger.Record(entry, why)) ::_exit(103);
            }
        }
        ::close(ready[1]);
        // The sleep before the kill grows by 7919 µs a round, from 20 ms to 51.676 ms in round 4,
        // so the kill lands at different points of a write.
        char got = 0;
        // Reading no byte means the child ended before writing ready, which happens when Open
        // failed.
        ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the writer could not open the ledger";
        ::close(ready[0]);
        ::usleep(useconds_t(20000 + 7919 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // integrity_check yields the single row ok for a sound file and other rows otherwise, so a
        // count of 1 means no damage.
        EXPECT_EQ(Query(path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
        Ledger ledger;
        std::string why;
        ASSERT_TRUE(ledger.Open(path, why)) << why;
        std::vector<LedgerEntry> rows;
        ASSERT_TRUE(ledger.History(std::nullopt, rows, why)) << why;
        for (const auto& row : rows) {
            // Every row must carry the full label; a torn row would show a shorter one, and its
            // size is printed.
            ASSERT_TRUE(row.label == label)
                << "row " << row.id << " has a label of " << row.label.value_or("").size() << " bytes";
            ASSERT_TRUE(row.result == "failed" || row.result == "updated") << "row " << row.id;
            ASSERT_EQ(row.imageSha256, std::string(64, 'a')) << "row " << row.id;
        }
    }
}

// Another process holds the write lock: each thread's wait is its own, a
// read goes on meanwhile, and a stop ends every wait at once.
TEST(Ledger, AWaitForTheLockHoldsUpNoOtherThreadAndEndsAtTheStop) {
    // The file starts with one row and must still hold only that one at the end, since no writer
    // got past the held lock.
    const TempFolder folder;
    const std::string path = folder.Path("ledger");
    RecordOne(path);
    Ledger ledger;
    std::string why;
    ASSERT_TRUE(ledger.Open(path, why)) << why;
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until ROLLBACK, so every Begin
    // below must wait.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    using Clock = std::chrono::steady_clock;
    posix::RunStop stop;
    constexpr int kWriters = 4;
    std::atomic<int> failedAtStop{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            std::int64_t id = 0;
            std::string said;
            // Begin is given the stop, so its wait for the lock can be ended by a stop request,
            // after which it fails with text containing stopped.
            const bool begun = ledger.Begin(Entry("10.0.1." + std::to_string(i + 1)), id, said, &stop);
            if (!begun && said.find("stopped") != std::string::npos) ++failedAtStop;
        });
    }
    // With write-ahead logging a read goes on while another connection holds the write lock, so
    // this read is expected to finish quickly despite four waiting writers.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them waiting
    const auto readFrom = Clock::now();
    std::optional<LedgerEntry> last;
    EXPECT_TRUE(ledger.LastEntry("10.0.0.1", last, why, &stop)) << why;
    EXPECT_LT(Clock::now() - readFrom, std::chrono::milliseconds(100)) << "a read waited behind a writer's wait";
    const auto stoppedAt = Clock::now();
    // A single request from this thread must end all four waits within 100 ms.
    stop.Request(posix::StopCause::Signal);
    for (std::thread& writer : writers) writer.join();
    EXPECT_LT(Clock::now() - stoppedAt, std::chrono::milliseconds(100)) << "a wait outlasted the stop";
    // All four must fail and say stopped; a writer that got the lock would not count.
    EXPECT_EQ(failedAtStop.load(), kWriters);
    // The lock is released only after the checks, so no writer could have taken it while the waits
    // were measured.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(Query(path, "SELECT count(*) FROM device_runs"), 1);
}

// IsCurrent is true only when the last run at the address ended updated or current, used the same
// image, and both MACs are known and equal; each other case breaks one of these.
TEST(Ledger, CurrentMeansTheLastSuccessWithThisImageOnThisUnit) {
    const std::string image(64, 'a');
    const std::string otherImage(64, 'b');
    const std::optional<std::string> mac = "02:00:00:00:00:01";
    const std::optional<std::string> otherMac = "02:00:00:00:00:02";
    const auto last = [&](const char* result, const std::string& sha256,
                          std::optional<std::string> lastMac) {
        LedgerEntry entry = Entry("10.0.0.1", result);
        entry.imageSha256 = sha256;
        entry.mac = std::move(lastMac);
        return std::optional<LedgerEntry>(entry);
    };
    const struct {
        const char* name;
        std::optional<LedgerEntry> last;
        std::optional<std::string> macNow;
        bool current;
    } cases[] = {
        {"updated with this image, same unit", last("updated", image, mac), mac, true},
        {"found current before, same unit", last("current", image, mac), mac, true},
        {"never written", std::nullopt, mac, false},
        {"last run failed", last("failed", image, mac), mac, false},
        {"last run interrupted", last("interrupted", image, mac), mac, false},
        {"last run began and never ended", last("started", image, mac), mac, false},
        {"another image", last("updated", otherImage, mac), mac, false},
        {"another unit at the address", last("updated", image, mac), otherMac, false},
        {"unit unknown now", last("updated", image, mac), std::nullopt, false},
        {"unit unknown then", last("updated", image, std::nullopt), mac, false},
        {"unit unknown both times", last("updated", image, std::nullopt), std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCurrent(c.last, image, c.macNow), c.current) << c.name;
    }
}

}  // namespace
}  // namespace korvane::cli
