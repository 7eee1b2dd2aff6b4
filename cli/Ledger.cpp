#include "cli/Ledger.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/DeviceName.h"
#include "cli/UtcTime.h"
#include "protocol/BlockFrame.h"
#include "protocol/DeviceAddress.h"

namespace korvane::cli {
namespace {

// Each step takes a file from the version at its index to the next one. A
// version-0 file is a new or empty database. Steps are only ever appended:
// a released step never changes, or files made by it would differ.
constexpr const char* kMigrationSteps[kLedgerSchemaVersion] = {
    // 0 -> 1
    "CREATE TABLE device_runs ("
    " id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"
    " time_utc TEXT NOT NULL,"
    " label TEXT,"
    " device TEXT NOT NULL,"
    " mac TEXT,"
    " image_sha256 TEXT NOT NULL,"
    " image_bytes INTEGER NOT NULL,"
    " result TEXT NOT NULL,"
    " stage TEXT,"
    " cause TEXT,"
    " bytes_acknowledged INTEGER NOT NULL,"
    " elapsed_ms INTEGER NOT NULL,"
    " host TEXT NOT NULL);"
    "CREATE INDEX device_runs_by_device ON device_runs(device, id);",
};

constexpr const char* kColumns =
    "id, time_ms, time_utc, label, device, mac, image_sha256, image_bytes, result, stage, cause,"
    " bytes_acknowledged, elapsed_ms, host";

std::string InsertStatement() {
    return std::string("INSERT INTO device_runs (") + kColumns +
           ") VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

// The last millisecond of the year 9999: the last time that has the
// documented 24 characters.
constexpr std::int64_t kLastTimeMs = 253402300799999;

// Between two tries at another process's lock: short against the few
// milliseconds a writer holds it.
constexpr int kRetryMs = 10;

std::string FinishStatement() {
    return "UPDATE device_runs SET time_ms = ?, time_utc = ?, mac = ?, result = ?, stage = ?, cause = ?,"
           " bytes_acknowledged = ?, elapsed_ms = ? WHERE id = ?";
}

// A statement that is finalized whatever way the block is left; `prepared`
// is SQLite's answer to preparing it (busy while another process changes
// the schema).
class Statement {
    sqlite3_stmt* m_statement = nullptr;  // first: set while `prepared` is

public:
    Statement(sqlite3* db, const char* sql) : prepared(sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_statement); }
    sqlite3_stmt* get() const { return m_statement; }
    const int prepared;
};

bool IsBusy(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }

// Ends early when the stop comes.
void WaitUnlessStopped(const posix::RunStop* stop, int milliseconds) {
    if (stop == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    pollfd stopped{stop->Descriptor(), POLLIN, 0};
    ::poll(&stopped, 1, milliseconds);
}

bool Exists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// The path as an SQLite URI's path: every byte that could end it or start
// an escape is escaped.
std::string UriPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

void BindText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) {
        sqlite3_bind_text(statement, index, text->data(), int(text->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

// The whole value, a zero byte inside it included: cut there, a damaged
// value could read as a well-formed one.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? std::string(text, std::size_t(sqlite3_column_bytes(statement, column))) : "";
}

std::optional<std::string> ColumnOptionalText(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return ColumnText(statement, column);
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// As the kernel's neighbour table writes a link address: lower-case hex
// pairs joined by colons.
bool IsMac(const std::string& text) {
    if (text.size() % 3 != 2) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2 ? text[i] != ':' : !IsLowerHex(text[i])) return false;
    }
    return true;
}

bool IsSha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!IsLowerHex(c)) return false;
    }
    return true;
}

// Results are only ever added, so their form is known, not their list.
bool IsResultWord(const std::string& text) {
    if (text.empty() || text.front() == '-' || text.back() == '-') return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    }
    return true;
}

bool IsDottedAddress(const std::string& text) {
    DeviceAddress address;
    return ParseDeviceAddress(text.c_str(), address) && DottedAddress(address) == text;
}

// What is wrong with a row as read, or nullptr for a row of the form this
// program records. SQLite's integrity check vouches for the file's structure,
// not for the values in it: a changed byte inside a row reads back as
// another value, which must not be taken for a run that happened.
const char* RowDamage(sqlite3_stmt* statement, const LedgerEntry& row) {
    for (const int column : {0, 1, 7, 11, 12}) {
        if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return "a value has the wrong type";
    }
    for (const int column : {2, 3, 4, 5, 6, 8, 9, 10, 13}) {
        const int type = sqlite3_column_type(statement, column);
        const bool optional = column == 3 || column == 5 || column == 9 || column == 10;
        if (type != SQLITE_TEXT && !(optional && type == SQLITE_NULL)) return "a value has the wrong type";
    }
    if (row.timeMs < 0 || row.timeMs > kLastTimeMs || row.timeUtc != UtcText(row.timeMs)) {
        return "its times disagree";
    }
    if (!IsDottedAddress(row.device)) return "its device is not a dotted IPv4 address";
    if (row.mac && !IsMac(*row.mac)) return "its MAC address is not one";
    if (!IsSha256(row.imageSha256)) return "its SHA-256 is not 64 lower-case hex digits";
    if (row.imageBytes > kMaxImageBytes || row.bytesAcknowledged > row.imageBytes) {
        return "its byte counts are out of range";
    }
    if (!IsResultWord(row.result)) return "its result is not a word";
    if (row.elapsedMs < 0) return "its duration is negative";
    return nullptr;
}

}  // namespace

bool IsCurrent(const std::optional<LedgerEntry>& last, const std::string& sha256,
               const std::optional<std::string>& mac) {
    if (!last || !mac || !last->mac || *last->mac != *mac) return false;
    const bool holdsIt = last->result == kLedgerResultUpdated || last->result == kLedgerResultCurrent;
    return holdsIt && last->imageSha256 == sha256;
}

Ledger::~Ledger() { Close(); }

void Ledger::Close() {
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_finalize(m_finish);
    m_finish = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
}

bool Ledger::Fail(const char* doing, std::string& why) const {
    why = "ledger '" + m_path + "': " + doing + ": " + sqlite3_errmsg(m_db);
    if (const int error = sqlite3_system_errno(m_db); error != 0) {
        why += std::string(" (") + std::strerror(error) + ")";
    }
    return false;
}

template <class Attempt>
bool Ledger::Retrying(const char* doing, const posix::RunStop* stop, std::string& why, Attempt attempt) {
    // SQLite's own busy handler would wait inside the call, holding the
    // connection (and m_lock) that every other thread needs, and deaf to
    // the stop; so it has none, and the waits are here.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLedgerBusyLimitMs);
    for (;;) {
        Try tried;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            tried = attempt();
        }
        if (tried != Try::Busy) return tried == Try::Done;
        const char* gaveUp = stop != nullptr && stop->Requested()
                                 ? "the run was stopped while another program held it locked"
                             : std::chrono::steady_clock::now() >= giveUp
                                 ? "another program has held it locked for more than 10 s"
                                 : nullptr;
        if (gaveUp != nullptr) {
            why = "ledger '" + m_path + "': " + doing + ": " + gaveUp;
            return false;
        }
        // Woken by a stop, the next try is the last: the lock may be free by now.
        WaitUnlessStopped(stop, kRetryMs);
    }
}

bool Ledger::Open(const std::string& path, std::string& why, LedgerAccess access,
                  const posix::RunStop* stop) {
    Close();
    m_path = path;
    m_hasTable = false;
    struct stat info{};
    const bool ledgerExists = ::lstat(path.c_str(), &info) == 0;
    if (!ledgerExists) {
        if (access == LedgerAccess::Read) {
            why = "ledger '" + path + "' does not exist";
            return false;
        }
    } else if (S_ISLNK(info.st_mode)) {
        // In a folder others may write, a link could lead the rows anywhere.
        why = "ledger '" + path + "' is a symbolic link; name the file it leads to";
        return false;
    } else if (S_ISDIR(info.st_mode)) {
        // SQLite's own answer for a folder is "unable to open database file".
        why = "ledger '" + path + "' is a folder, not a file";
        return false;
    }
    // Write-ahead logging keeps two files beside the ledger, which SQLite
    // trusts as its own: made by another user in a folder others may write,
    // they could feed it rows, or lead its writes elsewhere. Those of the
    // ledger's owner are its own, and those of this user's earlier runs.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string log = path + suffix;
        struct stat logInfo{};
        if (::lstat(log.c_str(), &logInfo) != 0) continue;
        if (!S_ISREG(logInfo.st_mode)) {
            why = "ledger '" + path + "': its log file '" + log + "' is not a plain file";
            return false;
        }
        if (logInfo.st_uid != ::geteuid() && !(ledgerExists && logInfo.st_uid == info.st_uid)) {
            why = "ledger '" + path + "': its log file '" + log + "' belongs to another user (uid " +
                  std::to_string(logInfo.st_uid) +
                  "); remove it, once no program has the ledger open, or keep the ledger in a folder "
                  "only its users may write";
            return false;
        }
    }
    if (access == LedgerAccess::Record) {
        // SQLite's own answer when it cannot make the log files is "attempt
        // to write a readonly database".
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            why = "ledger '" + path + "': " +
                  (errno == ENOENT ? std::string("its folder does not exist")
                                   : "its folder cannot be written (" + std::string(std::strerror(errno)) +
                                         "), and the ledger keeps its log files there");
            return false;
        }
    }
    const bool ready = OpenConnection(access, why) && Configure(access, stop, why) &&
                       (access == LedgerAccess::Read || PrepareRecording(why));
    if (!ready) Close();
    return ready;
}

bool Ledger::OpenConnection(LedgerAccess access, std::string& why) {
    if (access == LedgerAccess::Read) {
        // A reader of a ledger in write-ahead mode makes the log files
        // beside it, where it may (and where it may not, a read-only mount
        // or another user's folder, it cannot read at all). Without a log
        // nobody has the ledger open, and the file alone holds every row:
        // it is read as it stands, and nothing is made.
        const bool inUse = Exists(m_path + "-wal");
        const std::string name = inUse ? m_path : "file:" + UriPath(m_path) + "?immutable=1";
        const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | (inUse ? 0 : SQLITE_OPEN_URI);
        return sqlite3_open_v2(name.c_str(), &m_db, flags, nullptr) == SQLITE_OK || Fail("cannot open it", why);
    }
    if (sqlite3_open_v2(m_path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        return Fail("cannot open it", why);
    }
    // SQLite falls back to reading only a file it may not write.
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        why = "ledger '" + m_path + "' is read-only";
        return false;
    }
    return true;
}

bool Ledger::Configure(LedgerAccess access, const posix::RunStop* stop, std::string& why) {
    // Nothing may change in a file this program will refuse, so look first:
    // the journal mode below is written into the file's header.
    int version = 0;
    int tables = 0;
    const bool read = Retrying("cannot read it", stop, why, [&] {
        Statement read(m_db, "SELECT (SELECT user_version FROM pragma_user_version),"
                             " (SELECT count(*) FROM sqlite_schema)");
        const int step = read.prepared == SQLITE_OK ? sqlite3_step(read.get()) : read.prepared;
        if (IsBusy(step)) return Try::Busy;
        if (step != SQLITE_ROW) return Fail("cannot read it", why), Try::Failed;
        version = sqlite3_column_int(read.get(), 0);
        tables = sqlite3_column_int(read.get(), 1);
        return Try::Done;
    });
    if (!read || !KnownVersion(version, why)) return false;
    // A damaged index may hide a device's newest row, and an older success
    // would then stand for it; the check reads the whole file, about a
    // tenth of a second for 100,000 rows.
    std::string found;
    const bool checked = Retrying("cannot check it", stop, why, [&] {
        Statement check(m_db, "PRAGMA integrity_check(1)");
        const int step = check.prepared == SQLITE_OK ? sqlite3_step(check.get()) : check.prepared;
        if (IsBusy(step)) return Try::Busy;
        if (step != SQLITE_ROW) return Fail("cannot check it", why), Try::Failed;
        found = ColumnText(check.get(), 0);
        return Try::Done;
    });
    if (!checked) return false;
    if (found != "ok") {
        why = "ledger '" + m_path + "' is damaged: " + found;
        return false;
    }
    if (version == 0 && tables != 0) {
        why = "ledger '" + m_path + "' is a database of something else, not a ledger";
        return false;
    }
    // A ledger of this version whose table lost a column (a changed byte in
    // its schema) would otherwise be refused only once the journal mode is
    // written.
    if (version == kLedgerSchemaVersion) {
        const Statement insert(m_db, InsertStatement().c_str());
        if (insert.get() == nullptr) {
            why = "ledger '" + m_path + "' is damaged: " + sqlite3_errmsg(m_db);
            return false;
        }
    }
    m_hasTable = version > 0;
    if (access == LedgerAccess::Read) return true;
    // Write-ahead logging lets several processes on the host record at once
    // without blocking readers. With synchronous=FULL every commit is synced
    // to disk before Record returns, so a power cut loses nothing committed;
    // NORMAL would save that sync but may lose the last commits. Switching
    // the mode answers "busy" while another process switches it or creates
    // the schema: a new file that two processes open together.
    std::string mode;
    const bool switched = Retrying("cannot use write-ahead logging", stop, why, [&] {
        Statement journal(m_db, "PRAGMA journal_mode=WAL");
        const int step = journal.prepared == SQLITE_OK ? sqlite3_step(journal.get()) : journal.prepared;
        if (IsBusy(step)) return Try::Busy;
        if (step != SQLITE_ROW) return Fail("cannot use write-ahead logging", why), Try::Failed;
        mode = ColumnText(journal.get(), 0);
        return Try::Done;
    });
    if (!switched) return false;
    if (mode != "wal") {
        why = "ledger '" + m_path + "': its file system does not allow write-ahead logging";
        return false;
    }
    if (sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Fail("cannot set synchronous writes", why);
    }
    // A ledger of this version needs no lock to open: a run starts while
    // another process holds it, and waits only for its own rows.
    if (version == kLedgerSchemaVersion) return true;
    m_hasTable = true;
    return Migrate(stop, why);
}

bool Ledger::Migrate(const posix::RunStop* stop, std::string& why) {
    // The write lock first, so that of two processes opening an old file at
    // once only one migrates it, and the other then sees the new version.
    const bool locked = Retrying("cannot lock it", stop, why, [&] {
        const int begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (IsBusy(begun)) return Try::Busy;
        if (begun != SQLITE_OK) return Fail("cannot lock it", why), Try::Failed;
        return Try::Done;
    });
    if (!locked) return false;
    const bool migrated = MigrateLocked(why) &&
                          (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ||
                           Fail("cannot migrate it", why));
    if (!migrated) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return migrated;
}

bool Ledger::MigrateLocked(std::string& why) {
    int version = 0;
    {
        Statement read(m_db, "PRAGMA user_version");
        if (sqlite3_step(read.get()) != SQLITE_ROW) return Fail("cannot read its schema version", why);
        version = sqlite3_column_int(read.get(), 0);
    }
    // A newer program may have migrated it since Configure looked.
    if (!KnownVersion(version, why)) return false;
    if (version == kLedgerSchemaVersion) return true;
    for (int step = version; step < kLedgerSchemaVersion; ++step) {
        if (sqlite3_exec(m_db, kMigrationSteps[step], nullptr, nullptr, nullptr) != SQLITE_OK) {
            return Fail(("cannot migrate it from schema version " + std::to_string(step)).c_str(), why);
        }
    }
    const std::string setVersion = "PRAGMA user_version=" + std::to_string(kLedgerSchemaVersion);
    return sqlite3_exec(m_db, setVersion.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ||
           Fail("cannot set its schema version", why);
}

// A negative version is none that any program writes: stepping from it
// would run steps that do not exist.
bool Ledger::KnownVersion(int version, std::string& why) const {
    if (version < 0) {
        why = "ledger '" + m_path + "' has schema version " + std::to_string(version) +
              ", which no ledger has";
        return false;
    }
    if (version > kLedgerSchemaVersion) {
        why = "ledger '" + m_path + "' has schema version " + std::to_string(version) +
              ", newer than version " + std::to_string(kLedgerSchemaVersion) +
              ", the newest this program knows; use a newer program or another file";
        return false;
    }
    return true;
}

bool Ledger::PrepareRecording(std::string& why) {
    m_host = HostName();
    if (sqlite3_prepare_v3(m_db, InsertStatement().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_insert,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(m_db, FinishStatement().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_finish,
                           nullptr) != SQLITE_OK) {
        return Fail("cannot prepare a row", why);
    }
    return true;
}

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool Ledger::Insert(const LedgerEntry& entry, const char* result, std::int64_t* id, std::string& why,
                    const posix::RunStop* stop) {
    return Retrying("cannot record a run", stop, why, [&] {
        const std::int64_t now = NowMs();
        sqlite3_reset(m_insert);
        sqlite3_clear_bindings(m_insert);
        sqlite3_bind_int64(m_insert, 1, now);
        BindText(m_insert, 2, UtcText(now));
        BindText(m_insert, 3, entry.label);
        BindText(m_insert, 4, entry.device);
        BindText(m_insert, 5, entry.mac);
        BindText(m_insert, 6, entry.imageSha256);
        sqlite3_bind_int64(m_insert, 7, std::int64_t(entry.imageBytes));
        BindText(m_insert, 8, std::string(result));
        BindText(m_insert, 9, entry.stage);
        BindText(m_insert, 10, entry.cause);
        sqlite3_bind_int64(m_insert, 11, std::int64_t(entry.bytesAcknowledged));
        sqlite3_bind_int64(m_insert, 12, entry.elapsedMs);
        BindText(m_insert, 13, m_host);
        // One statement outside any transaction is a transaction of its own.
        const int step = sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        if (IsBusy(step)) return Try::Busy;
        if (step != SQLITE_DONE) return Fail("cannot record a run", why), Try::Failed;
        if (id != nullptr) *id = sqlite3_last_insert_rowid(m_db);
        return Try::Done;
    });
}

bool Ledger::Record(const LedgerEntry& entry, std::string& why, const posix::RunStop* stop) {
    return Insert(entry, entry.result.c_str(), nullptr, why, stop);
}

bool Ledger::Begin(const LedgerEntry& entry, std::int64_t& id, std::string& why, const posix::RunStop* stop) {
    LedgerEntry started = entry;
    started.stage.reset();
    started.cause.reset();
    started.bytesAcknowledged = 0;
    started.elapsedMs = 0;
    return Insert(started, kLedgerResultStarted, &id, why, stop);
}

bool Ledger::Finish(std::int64_t id, const LedgerEntry& entry, std::string& why, const posix::RunStop* stop) {
    return Retrying("cannot record the end of a run", stop, why, [&] {
        const std::int64_t now = NowMs();
        sqlite3_reset(m_finish);
        sqlite3_clear_bindings(m_finish);
        sqlite3_bind_int64(m_finish, 1, now);
        BindText(m_finish, 2, UtcText(now));
        BindText(m_finish, 3, entry.mac);
        BindText(m_finish, 4, entry.result);
        BindText(m_finish, 5, entry.stage);
        BindText(m_finish, 6, entry.cause);
        sqlite3_bind_int64(m_finish, 7, std::int64_t(entry.bytesAcknowledged));
        sqlite3_bind_int64(m_finish, 8, entry.elapsedMs);
        sqlite3_bind_int64(m_finish, 9, id);
        const int step = sqlite3_step(m_finish);
        sqlite3_reset(m_finish);
        if (IsBusy(step)) return Try::Busy;
        if (step != SQLITE_DONE) return Fail("cannot record the end of a run", why), Try::Failed;
        if (sqlite3_changes(m_db) != 1) {
            why = "ledger '" + m_path + "': row " + std::to_string(id) + ", begun by this run, is gone";
            return Try::Failed;
        }
        return Try::Done;
    });
}

Ledger::Try Ledger::Read(sqlite3_stmt* statement, std::vector<LedgerEntry>& rows, std::string& why) {
    rows.clear();
    sqlite3_reset(statement);
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        LedgerEntry& row = rows.emplace_back();
        row.id = sqlite3_column_int64(statement, 0);
        row.timeMs = sqlite3_column_int64(statement, 1);
        row.timeUtc = ColumnText(statement, 2);
        row.label = ColumnOptionalText(statement, 3);
        row.device = ColumnText(statement, 4);
        row.mac = ColumnOptionalText(statement, 5);
        row.imageSha256 = ColumnText(statement, 6);
        row.imageBytes = std::uint64_t(sqlite3_column_int64(statement, 7));
        row.result = ColumnText(statement, 8);
        row.stage = ColumnOptionalText(statement, 9);
        row.cause = ColumnOptionalText(statement, 10);
        row.bytesAcknowledged = std::uint64_t(sqlite3_column_int64(statement, 11));
        row.elapsedMs = sqlite3_column_int64(statement, 12);
        row.host = ColumnText(statement, 13);
        if (const char* damage = RowDamage(statement, row)) {
            why = "ledger '" + m_path + "': row " + std::to_string(row.id) + " is damaged: " + damage;
            return Try::Failed;
        }
    }
    // Another process's lock shows at the first step, before any row.
    if (IsBusy(step)) return Try::Busy;
    return step == SQLITE_DONE ? Try::Done : (Fail("cannot read its rows", why), Try::Failed);
}

bool Ledger::Select(const std::string& sql, const std::optional<std::string>& device,
                    std::vector<LedgerEntry>& rows, std::string& why, const posix::RunStop* stop) {
    rows.clear();
    // A version-0 file, read without migrating it, has no table and no rows.
    if (!m_hasTable) return true;
    return Retrying("cannot read its rows", stop, why, [&] {
        Statement select(m_db, sql.c_str());
        if (IsBusy(select.prepared)) return Try::Busy;
        if (select.prepared != SQLITE_OK) return Fail("cannot read its rows", why), Try::Failed;
        if (device) BindText(select.get(), 1, device);
        return Read(select.get(), rows, why);
    });
}

bool Ledger::LastEntry(const std::string& device, std::optional<LedgerEntry>& last, std::string& why,
                       const posix::RunStop* stop) {
    last.reset();
    // A run's row is added as it begins, so the highest id is the newest run.
    std::vector<LedgerEntry> rows;
    if (!Select(std::string("SELECT ") + kColumns +
                    " FROM device_runs WHERE device = ? ORDER BY id DESC LIMIT 1",
                device, rows, why, stop)) {
        return false;
    }
    if (!rows.empty()) last = std::move(rows.front());
    return true;
}

bool Ledger::History(const std::optional<std::string>& device, std::vector<LedgerEntry>& rows,
                     std::string& why, const posix::RunStop* stop) {
    return Select(std::string("SELECT ") + kColumns + " FROM device_runs" +
                      (device ? " WHERE device = ?" : "") + " ORDER BY id DESC",
                  device, rows, why, stop);
}

}  // namespace korvane::cli
