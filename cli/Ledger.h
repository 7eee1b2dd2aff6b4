// The ledger: an SQLite file with one row for every device run, so that a
// later run (or a person) can tell what was written where. The device cannot
// say which image it holds; this is the only memory of it. docs/ledger.md
// describes the file for readers outside this program.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/RunStop.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::cli {

// The schema this program writes; a file of an older one is migrated on open.
constexpr int kLedgerSchemaVersion = 1;

// The results that mean the device holds the row's image afterwards: written
// and confirmed, or skipped because its last row said so.
constexpr const char* kLedgerResultUpdated = "updated";
constexpr const char* kLedgerResultCurrent = "current";
// A run that is writing the device, or never ended (killed, power cut): the
// device may hold anything.
constexpr const char* kLedgerResultStarted = "started";

// How long a statement waits for another process's write lock before the
// ledger gives up on it. Other processes hold it for one short transaction
// each, so a wait this long means a stuck writer.
constexpr int kLedgerBusyLimitMs = 10000;

enum class LedgerAccess {
    Record,  // created or migrated as needed; rows are recorded
    Read,    // nothing created or written: a missing file is refused
};

struct LedgerEntry {
    std::int64_t id = 0;      // read back only: grows with every row recorded
    std::int64_t timeMs = 0;  // read back only: UTC, ms since the epoch, when recorded
    std::string timeUtc;      // read back only: the same, "2026-12-15T18:27:38.123Z"
    std::optional<std::string> label;
    std::string device;               // dotted IPv4
    std::optional<std::string> mac;   // "aa:bb:cc:dd:ee:ff"; none when unknown
    std::string imageSha256;          // 64 lower-case hex digits
    std::uint64_t imageBytes = 0;
    std::string result;               // "updated", "failed", "not-found", ...
    std::optional<std::string> stage;
    std::optional<std::string> cause;
    std::uint64_t bytesAcknowledged = 0;
    std::int64_t elapsedMs = 0;
    std::string host;  // read back only: the recording host's name
};

// Whether the device at `last`'s address still holds the image `sha256`: its
// last row is a success with that image, and the unit answering there now is
// the one that row saw (the same MAC, known both times). A changed or unknown
// MAC may be another unit at that address, which must be written.
bool IsCurrent(const std::optional<LedgerEntry>& last, const std::string& sha256,
               const std::optional<std::string>& mac);

// Every call but Open may come from several threads at once, as a fleet's
// workers make them; Open before them. Each waits for another process's
// lock on its own, never behind another thread's wait, and gives up when
// `stop` (if any) is requested or after kLedgerBusyLimitMs.
class Ledger {
public:
    Ledger() = default;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    ~Ledger();

    // Opens the file at `path`; to record, creating it, or migrating a file
    // of an older schema, as needed. False, with a reason naming the file,
    // for a folder, a symbolic link, log files beside it that belong to
    // another user, a file that is not a ledger or is damaged, a newer
    // schema, and to record, a file that cannot be written; the file is then
    // left as it was.
    bool Open(const std::string& path, std::string& why, LedgerAccess access = LedgerAccess::Record,
              const posix::RunStop* stop = nullptr);

    // Adds `entry` in one transaction of its own, stamped with the time and
    // this host's name: after a crash the row is either whole or absent.
    bool Record(const LedgerEntry& entry, std::string& why, const posix::RunStop* stop = nullptr);

    // A run's row in two commits: Begin adds `entry` as `started` before the
    // device is written, and gives the row's `id`; Finish puts `entry`, the
    // outcome, in that same row. A run that never finishes leaves `started`.
    bool Begin(const LedgerEntry& entry, std::int64_t& id, std::string& why,
               const posix::RunStop* stop = nullptr);
    bool Finish(std::int64_t id, const LedgerEntry& entry, std::string& why,
                const posix::RunStop* stop = nullptr);

    // The newest row for `device`, or none. Here and in History a row not of
    // the form this program records (a value changed inside the file) is
    // refused, with its id named.
    bool LastEntry(const std::string& device, std::optional<LedgerEntry>& last, std::string& why,
                   const posix::RunStop* stop = nullptr);

    // Every row, or those of `device`, newest first.
    bool History(const std::optional<std::string>& device, std::vector<LedgerEntry>& rows,
                 std::string& why, const posix::RunStop* stop = nullptr);

private:
    // What one try of a statement came to.
    enum class Try { Done, Busy, Failed };

    bool Fail(const char* doing, std::string& why) const;
    bool OpenConnection(LedgerAccess access, std::string& why);
    bool Configure(LedgerAccess access, const posix::RunStop* stop, std::string& why);
    bool Migrate(const posix::RunStop* stop, std::string& why);
    bool MigrateLocked(std::string& why);
    bool KnownVersion(int version, std::string& why) const;
    bool PrepareRecording(std::string& why);
    // Runs `attempt` under the connection's lock until it is not Busy,
    // waiting between tries with the lock released.
    template <class Attempt>
    bool Retrying(const char* doing, const posix::RunStop* stop, std::string& why, Attempt attempt);
    bool Insert(const LedgerEntry& entry, const char* result, std::int64_t* id, std::string& why,
                const posix::RunStop* stop);
    Try Read(sqlite3_stmt* statement, std::vector<LedgerEntry>& rows, std::string& why);
    bool Select(const std::string& sql, const std::optional<std::string>& device,
                std::vector<LedgerEntry>& rows, std::string& why, const posix::RunStop* stop);
    void Close();

    std::mutex m_lock;  // one statement at a time on the connection
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_finish = nullptr;
    std::string m_path;
    std::string m_host;
    bool m_hasTable = false;  // false: a version-0 file, read only, which has no rows
};

}  // namespace korvane::cli
