// The ledger's reading of its own database rows: the bytes become a ledger
// file, opened and read through the product's own paths (Open, LastEntry for
// a few devices, History as --history prints it), then a row is recorded and
// read back, and a run's row begun and finished in place. A damaged file is refused with a reason naming it, and left as
// it was; every row read has the form docs/ledger.md gives it, or the read is
// refused with a reason; a device's rows, its last one included, are exactly
// the rows that name it; a row recorded reads back as recorded, the newest.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

// Results are only ever added to, so a reader knows their form, not their list.
bool IsResultWord(const std::string& text) {
    if (text.empty() || text.front() == '-' || text.back() == '-') return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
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

bool HasDocumentedForm(const LedgerEntry& row) {
    return IsDottedIPv4(row.device) && (!row.mac || IsMac(*row.mac)) &&
           row.imageSha256.size() == 64 && LowerHex(row.imageSha256, 0, 64) &&
           row.imageBytes <= kLargestImage && row.bytesAcknowledged <= row.imageBytes &&
           IsResultWord(row.result) && row.elapsedMs >= 0 && row.timeMs >= 0 &&
           row.timeMs <= kLastTimeMs && row.timeUtc == ReferenceUtc(row.timeMs);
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

// Reads everything the product reads, checking each answer against the rows
// every device has; false when a read was refused.
bool ReadsAgree(Ledger& ledger, const std::string& path) {
    std::string why;
    std::vector<LedgerEntry> all;
    if (!ledger.History(std::nullopt, all, why)) {
        FUZZ_CHECK(NamesFile(why, path));
        return false;
    }
    FUZZ_CHECK(NewestFirst(all));
    for (const LedgerEntry& row : all) FUZZ_CHECK(HasDocumentedForm(row));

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
            FUZZ_CHECK(NamesFile(why, path));
            agreed = false;
        }
        std::vector<LedgerEntry> rows;
        if (ledger.History(device, rows, why)) {
            FUZZ_CHECK(SameRows(rows, expected));
        } else {
            FUZZ_CHECK(NamesFile(why, path));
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
void BeginsAndFinishesInPlace(Ledger& ledger, const std::string& path, const LedgerEntry& entry) {
    std::string why;
    std::int64_t id = 0;
    if (!ledger.Begin(entry, id, why)) {
        FUZZ_CHECK(NamesFile(why, path));
        return;
    }
    std::optional<LedgerEntry> last;
    if (ledger.LastEntry(entry.device, last, why)) {
        FUZZ_CHECK(last && last->id == id && last->result == "started" && last->bytesAcknowledged == 0 &&
                   !last->stage && !last->cause && last->imageSha256 == entry.imageSha256);
        FUZZ_CHECK(HasDocumentedForm(*last));
    } else {
        FUZZ_CHECK(NamesFile(why, path));
    }
    LedgerEntry ended = entry;
    ended.result = "updated";
    ended.stage.reset();
    ended.cause.reset();
    ended.bytesAcknowledged = entry.imageBytes;
    if (!ledger.Finish(id, ended, why)) {
        FUZZ_CHECK(NamesFile(why, path));
        return;
    }
    if (ledger.LastEntry(entry.device, last, why)) {
        FUZZ_CHECK(last && last->id == id && last->result == "updated" && !last->stage && !last->cause &&
                   last->bytesAcknowledged == entry.imageBytes && last->label == entry.label);
        FUZZ_CHECK(HasDocumentedForm(*last));
    } else {
        FUZZ_CHECK(NamesFile(why, path));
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
    std::vector<LedgerEntry> before;
    const bool readBefore = ReadsAgree(ledger, path) && ledger.History(std::nullopt, before, why);

    const LedgerEntry entry = RecordedRow();
    if (!ledger.Record(entry, why)) {
        FUZZ_CHECK(NamesFile(why, path));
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
        FUZZ_CHECK(HasDocumentedForm(*last));
        // The newest: above every row there was, and first in the history.
        if (readBefore && !before.empty()) FUZZ_CHECK(last->id > before.front().id);
        std::vector<LedgerEntry> after;
        if (ledger.History(std::nullopt, after, why)) {
            FUZZ_CHECK(!after.empty() && SameRow(after.front(), *last));
            if (readBefore) {
                FUZZ_CHECK(SameRows(std::vector<LedgerEntry>(after.begin() + 1, after.end()), before));
            }
        } else {
            FUZZ_CHECK(NamesFile(why, path));
        }
    } else {
        FUZZ_CHECK(NamesFile(why, path));
    }
    BeginsAndFinishesInPlace(ledger, path, entry);
    ReadsAgree(ledger, path);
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
