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

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::cli {

// The schema this program writes; a file of an older one is migrated on open.
constexpr int kLedgerSchemaVersion = 1;

// The results that mean the device holds the row's image afterwards: written
// and confirmed, or skipped because its last row said so.
constexpr const char* kLedgerResultUpdated = "updated";
constexpr const char* kLedgerResultCurrent = "current";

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

// Record, LastEntry and History may be called from several threads at once,
// as a fleet's workers do; Open before them.
class Ledger {
public:
    Ledger() = default;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    ~Ledger();

    // Opens the file at `path`, creating it, or migrating a file of an older
    // schema, as needed. False, with a reason naming the file, for a folder, a
    // file that is not a ledger, is damaged or cannot be written, or a newer
    // schema; the file is then left as it was.
    bool Open(const std::string& path, std::string& why);

    // Adds `entry` in one transaction of its own, stamped with the time and
    // this host's name: after a crash the row is either whole or absent.
    bool Record(const LedgerEntry& entry, std::string& why);

    // The newest row for `device`, or none. Here and in History a row not of
    // the form this program records (a value changed inside the file) is
    // refused, with its id named.
    bool LastEntry(const std::string& device, std::optional<LedgerEntry>& last, std::string& why);

    // Every row, or those of `device`, newest first.
    bool History(const std::optional<std::string>& device, std::vector<LedgerEntry>& rows,
                 std::string& why);

private:
    bool Fail(const char* doing, std::string& why) const;
    bool Configure(std::string& why);
    bool Migrate(std::string& why);
    bool MigrateLocked(std::string& why);
    bool KnownVersion(int version, std::string& why) const;
    bool PrepareRecording(std::string& why);
    bool Read(sqlite3_stmt* statement, std::vector<LedgerEntry>& rows, std::string& why);
    void Close();

    std::mutex m_lock;  // one statement at a time on the connection
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    std::string m_path;
    std::string m_host;
};

}  // namespace korvane::cli
