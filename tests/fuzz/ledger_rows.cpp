// The ledger's reading of its own database rows: the bytes become a ledger
// file, opened and read through the product's own paths (Open, LastEntry for
// a few devices, History as --history prints it), then a row is recorded and
// read back, and a run's row begun and finished in place. A damaged file is
// refused with a reason naming it, and left as it was. Every row read is the
// row SQLite holds under that id, read apart by column name, and that stored
// row has the form docs/ledger.md gives it; a read refused for a damaged row
// is of a ledger that holds a row not of that form. A device's rows, its last
// one included, are exactly the rows that name it; a row recorded reads back
// as recorded, the newest.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "cli/Ledger.h"
#include "tests/fuzz/FuzzCheck.h"

using korvane::cli::Ledger;
using korvane::cli::LedgerEntry;

namespace {

// The devices of the seed ledgers, and one no row names.
const char* const kDevices[] = {"192.0.2.1", "192.0.2.2", "10.0.0.1", "198.51.100.7"};

// One folder for this process, on a memory file system where there is one:
// each commit is synced, and the fuzzer makes many. Each input's files go
// when it has run, the folder when the process ends.
class Folder {
public:
    Folder() {
        m_path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/ledger_rows.XXXXXX";
        FUZZ_CHECK(::mkdtemp(m_path.data()) != nullptr);
    }
    ~Folder() { ::rmdir(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void Remove(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool Digits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

bool LowerHex(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Four numbers 0 to 255, written as the product writes them: no leading zero.
bool IsDottedIPv4(const std::string& text) {
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        std::size_t digits = 0;
        while (at + digits < text.size() && digits < 4 && Digits(text, at + digits, 1)) ++digits;
        if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0')) return false;
        if (std::stoi(text.substr(at, digits)) > 255) return false;
        at += digits;
    }
    return at == text.size();
}

// As the kernel's neighbour table writes a link address (six pairs for
// Ethernet): lower-case hex pairs joined by colons.
bool IsMac(const std::string& text) {
    if (text.size() % 3 != 2) return false;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (!LowerHex(text, i, 2) || (i + 2 < text.size() && text[i + 2] != ':')) return false;
    }
    return true;
}

// docs/json-events.md names each result in one word: lower-case letters,
// its parts joined by single hyphens (`not-reached`). Later versions only add
// results of that form, which a reader accepts without knowing them.
bool IsResultWord(const std::string& text) {
    std::size_t partStart = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-') {
            if (i == partStart) return false;
            partStart = i + 1;
        } else if (text[i] < 'a' || text[i] > 'z') {
            return false;
        }
    }
    return true;
}

// "2026-12-15T18:27:38.123Z" for the row's milliseconds, from the civil
// calendar itself rather than the C library the product asks.
std::string ReferenceUtc(std::int64_t ms) {
    const std::int64_t days = ms / 86400000;
    const std::int64_t inDay = ms % 86400000;
    // Days since 1970-01-01 to a year, month and day (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(inDay / 3600000),
                  static_cast<long long>(inDay / 60000 % 60), static_cast<long long>(inDay / 1000 % 60),
                  static_cast<long long>(inDay % 1000));
    return text;
}

// The last millisecond of the year 9999: past it the time is no longer the
// documented 24 characters.
constexpr std::int64_t kLastTimeMs = 253402300799999;
constexpr std::uint64_t kLargestImage = 524288;

// One value as SQLite stores it: its storage class, and its number or text
// (every byte of it, a zero byte too).
struct Stored {
    int type = SQLITE_NULL;
    std::int64_t number = 0;
    std::string text;
};
using StoredRow = std::map<std::string, Stored>;

// The columns of `device_runs` as docs/ledger.md lists them.
struct Column {
    const char* name;
    int type;
    bool nullable;
};
constexpr Column kDocumentedColumns[] = {
    {"id", SQLITE_INTEGER, false},           {"time_ms", SQLITE_INTEGER, false},
    {"time_utc", SQLITE_TEXT, false},        {"label", SQLITE_TEXT, true},
    {"device", SQLITE_TEXT, false},          {"mac", SQLITE_TEXT, true},
    {"image_sha256", SQLITE_TEXT, false},    {"image_bytes", SQLITE_INTEGER, false},
    {"result", SQLITE_TEXT, false},          {"stage", SQLITE_TEXT, true},
    {"cause", SQLITE_TEXT, true},            {"bytes_acknowledged", SQLITE_INTEGER, false},
    {"elapsed_ms", SQLITE_INTEGER, false},   {"host", SQLITE_TEXT, false},
};

bool HasDocumentedForm(const StoredRow& row) {
    for (const Column& column : kDocumentedColumns) {
        const auto found = row.find(column.name);
        if (found == row.end()) return false;
        const int type = found->second.type;
        if (type != column.type && !(column.nullable && type == SQLITE_NULL)) return false;
    }
    const auto number = [&](const char* name) { return row.at(name).number; };
    const auto text = [&](const char* name) -> const std::string& { return row.at(name).text; };
    const Stored& mac = row.at("mac");
    return number("time_ms") >= 0 && number("time_ms") <= kLastTimeMs &&
           text("time_utc") == ReferenceUtc(number("time_ms")) && IsDottedIPv4(text("device")) &&
           (mac.type == SQLITE_NULL || IsMac(mac.text)) && text("image_sha256").size() == 64 &&
           LowerHex(text("image_sha256"), 0, 64) && number("image_bytes") >= 0 &&
           std::uint64_t(number("image_bytes")) <= kLargestImage && number("bytes_acknowledged") >= 0 &&
           number("bytes_acknowledged") <= number("image_bytes") && IsResultWord(text("result")) &&
           number("elapsed_ms") >= 0;
}

// The ledger's rows as SQLite itself holds them, through a read-only
// connection of the oracle's own that knows the columns by their documented
// names, not by the product's positions.
class StoredRows {
public:
    explicit StoredRows(const std::string& path) {
        FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    }
    ~StoredRows() {
        sqlite3_finalize(m_byId);
        sqlite3_close(m_db);
    }
    StoredRows(const StoredRows&) = delete;
    StoredRows& operator=(const StoredRows&) = delete;

    // The row with `id`; none when SQLite holds none or cannot read it.
    std::optional<StoredRow> Row(std::int64_t id) {
        const char* const select = "SELECT * FROM device_runs WHERE id = ?";
        if (m_byId == nullptr && sqlite3_prepare_v2(m_db, select, -1, &m_byId, nullptr) != SQLITE_OK) {
            return std::nullopt;
        }
        sqlite3_bind_int64(m_byId, 1, id);
        std::optional<StoredRow> row;
        if (sqlite3_step(m_byId) == SQLITE_ROW) row = Values(m_byId);
        // No read left open, which would hold off the product's writes.
        sqlite3_reset(m_byId);
        return row;
    }

    // Whether SQLite holds a row of another form than the documented one.
    // The row need not have an id to look it up by: a changed byte in the
    // table's definition may leave it none.
    bool HoldsUndocumentedRow() {
        sqlite3_stmt* all = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(m_db, "SELECT * FROM device_runs", -1, &all, nullptr) == SQLITE_OK) {
            while (!found && sqlite3_step(all) == SQLITE_ROW) found = !HasDocumentedForm(Values(all));
        }
        sqlite3_finalize(all);
        return found;
    }

private:
    static StoredRow Values(sqlite3_stmt* statement) {
        StoredRow row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // SQL names a column in any case: `Host` is the column `host`.
            std::string name = sqlite3_column_name(statement, i);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            Stored& value = row[name];
            value.type = sqlite3_column_type(statement, i);
            if (value.type == SQLITE_INTEGER) value.number = sqlite3_column_int64(statement, i);
            if (value.type == SQLITE_TEXT) {
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                value.text.assign(bytes, std::size_t(sqlite3_column_bytes(statement, i)));
            }
        }
        return row;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_byId = nullptr;
};

std::optional<std::string> StoredText(const Stored& value) {
    if (value.type == SQLITE_NULL) return std::nullopt;
    return value.text;
}

// A row the product read: exactly what SQLite holds under its id, and that of
// the documented form.
bool IsStoredRow(StoredRows& stored, const LedgerEntry& row) {
    const std::optional<StoredRow> held = stored.Row(row.id);
    if (!held || !HasDocumentedForm(*held)) return false;
    const StoredRow& s = *held;
    return row.timeMs == s.at("time_ms").number && row.timeUtc == s.at("time_utc").text &&
           row.label == StoredText(s.at("label")) && row.device == s.at("device").text &&
           row.mac == StoredText(s.at("mac")) && row.imageSha256 == s.at("image_sha256").text &&
           std::int64_t(row.imageBytes) == s.at("image_bytes").number && row.result == s.at("result").text &&
           row.stage == StoredText(s.at("stage")) && row.cause == StoredText(s.at("cause")) &&
           std::int64_t(row.bytesAcknowledged) == s.at("bytes_acknowledged").number &&
           row.elapsedMs == s.at("elapsed_ms").number && row.host == s.at("host").text;
}

// A read refused for a damaged row (docs/ledger.md: "row 7 is damaged") is
// a read of a ledger that holds a row of another form than the documented one.
bool RefusalIsJustified(StoredRows& stored, const std::string& why) {
    return why.find(" is damaged") == std::string::npos || stored.HoldsUndocumentedRow();
}

// Newest first: every id below the one before it.
bool NewestFirst(const std::vector<LedgerEntry>& rows) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].id >= rows[i - 1].id) return false;
    }
    return true;
}

bool SameRow(const LedgerEntry& a, const LedgerEntry& b) {
    return a.id == b.id && a.timeMs == b.timeMs && a.timeUtc == b.timeUtc && a.label == b.label &&
           a.device == b.device && a.mac == b.mac && a.imageSha256 == b.imageSha256 &&
           a.imageBytes == b.imageBytes && a.result == b.result && a.stage == b.stage &&
           a.cause == b.cause && a.bytesAcknowledged == b.bytesAcknowledged &&
           a.elapsedMs == b.elapsedMs && a.host == b.host;
}

bool SameRows(const std::vector<LedgerEntry>& a, const std::vector<LedgerEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameRow(a[i], b[i])) return false;
    }
    return true;
}

// A refusal names the file, so that a person knows which one to look at.
bool NamesFile(const std::string& why, const std::string& path) {
    return why.find("'" + path + "'") != std::string::npos;
}

bool RefusedRightly(StoredRows& stored, const std::string& why, const std::string& path) {
    return NamesFile(why, path) && RefusalIsJustified(stored, why);
}

// Reads everything the product reads, checking each answer against the rows
// every device has; false when a read was refused.
bool ReadsAgree(Ledger& ledger, StoredRows& stored, const std::string& path) {
    std::string why;
    std::vector<LedgerEntry> all;
    if (!ledger.History(std::nullopt, all, why)) {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
        return false;
    }
    FUZZ_CHECK(NewestFirst(all));
    for (const LedgerEntry& row : all) FUZZ_CHECK(IsStoredRow(stored, row));

    // The seeds' devices, one no row names, and the first few the file names
    // itself (a changed byte may make a new one).
    std::vector<std::string> devices(std::begin(kDevices), std::end(kDevices));
    for (const LedgerEntry& row : all) {
        if (devices.size() >= std::size(kDevices) + 4) break;
        if (std::find(devices.begin(), devices.end(), row.device) == devices.end()) {
            devices.push_back(row.device);
        }
    }
    bool agreed = true;
    for (const std::string& device : devices) {
        std::vector<LedgerEntry> expected;
        for (const LedgerEntry& row : all) {
            if (row.device == device) expected.push_back(row);
        }
        std::optional<LedgerEntry> last;
        if (ledger.LastEntry(device, last, why)) {
            FUZZ_CHECK(last.has_value() == !expected.empty());
            if (last) FUZZ_CHECK(SameRow(*last, expected.front()));
        } else {
            FUZZ_CHECK(RefusedRightly(stored, why, path));
            agreed = false;
        }
        std::vector<LedgerEntry> rows;
        if (ledger.History(device, rows, why)) {
            FUZZ_CHECK(SameRows(rows, expected));
        } else {
            FUZZ_CHECK(RefusedRightly(stored, why, path));
            agreed = false;
        }
    }
    return agreed;
}

// A row as a run records it: every field set, a label of bytes no row of the
// seeds has.
LedgerEntry RecordedRow() {
    LedgerEntry entry;
    entry.label = std::string("line \xe2\x80\x94 3\n\t", 11);
    entry.device = kDevices[0];
    entry.mac = "02:00:5e:10:00:01";
    entry.imageSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    entry.imageBytes = 65537;
    entry.result = "failed";
    entry.stage = "transfer";
    entry.cause = "no-answer";
    entry.bytesAcknowledged = 32768;
    entry.elapsedMs = 1234;
    return entry;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// A run's two commits: its `started` row is at once the device's newest, of
// the documented form, and its end is put in that same row.
void BeginsAndFinishesInPlace(Ledger& ledger, StoredRows& stored, const std::string& path,
                              const LedgerEntry& entry) {
    std::string why;
    std::int64_t id = 0;
    if (!ledger.Begin(entry, id, why)) {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
        return;
    }
    std::optional<LedgerEntry> last;
    if (ledger.LastEntry(entry.device, last, why)) {
        FUZZ_CHECK(last && last->id == id && last->result == "started" && last->bytesAcknowledged == 0 &&
                   !last->stage && !last->cause && last->imageSha256 == entry.imageSha256);
        FUZZ_CHECK(IsStoredRow(stored, *last));
    } else {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
    }
    LedgerEntry ended = entry;
    ended.result = "updated";
    ended.stage.reset();
    ended.cause.reset();
    ended.bytesAcknowledged = entry.imageBytes;
    if (!ledger.Finish(id, ended, why)) {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
        return;
    }
    if (ledger.LastEntry(entry.device, last, why)) {
        FUZZ_CHECK(last && last->id == id && last->result == "updated" && !last->stage && !last->cause &&
                   last->bytesAcknowledged == entry.imageBytes && last->label == entry.label);
        FUZZ_CHECK(IsStoredRow(stored, *last));
    } else {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
    }
}

// Opens the ledger at `path`, holding `bytes`, and reads, records and reads
// again through it.
void Exercise(const std::string& path, const std::string& bytes) {
    Ledger ledger;
    std::string why;
    if (!ledger.Open(path, why)) {
        FUZZ_CHECK(NamesFile(why, path));
        FUZZ_CHECK(Contents(path) == bytes);
        return;
    }
    StoredRows stored(path);
    std::vector<LedgerEntry> before;
    const bool readBefore = ReadsAgree(ledger, stored, path) && ledger.History(std::nullopt, before, why);

    const LedgerEntry entry = RecordedRow();
    if (!ledger.Record(entry, why)) {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
        return;
    }
    // Read back through the path --skip-current takes, and through --history.
    std::optional<LedgerEntry> last;
    if (ledger.LastEntry(entry.device, last, why)) {
        FUZZ_CHECK(last.has_value());
        FUZZ_CHECK(last->label == entry.label && last->device == entry.device &&
                   last->mac == entry.mac && last->imageSha256 == entry.imageSha256 &&
                   last->imageBytes == entry.imageBytes && last->result == entry.result &&
                   last->stage == entry.stage && last->cause == entry.cause &&
                   last->bytesAcknowledged == entry.bytesAcknowledged &&
                   last->elapsedMs == entry.elapsedMs && last->host == HostName());
        FUZZ_CHECK(IsStoredRow(stored, *last));
        // The newest: above every row there was, and first in the history.
        if (readBefore && !before.empty()) FUZZ_CHECK(last->id > before.front().id);
        std::vector<LedgerEntry> after;
        if (ledger.History(std::nullopt, after, why)) {
            FUZZ_CHECK(!after.empty() && SameRow(after.front(), *last));
            if (readBefore) {
                FUZZ_CHECK(SameRows(std::vector<LedgerEntry>(after.begin() + 1, after.end()), before));
            }
        } else {
            FUZZ_CHECK(RefusedRightly(stored, why, path));
        }
    } else {
        FUZZ_CHECK(RefusedRightly(stored, why, path));
    }
    BeginsAndFinishesInPlace(ledger, stored, path, entry);
    ReadsAgree(ledger, stored, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const std::string path = folder.path() + "/ledger";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Remove(path);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(out.good());
    }
    Exercise(path, bytes);
    Remove(path);
    return 0;
}
