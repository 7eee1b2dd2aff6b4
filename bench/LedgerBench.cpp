// What the ledger adds to an update: opening the file, reading the device's
// last row and recording one, each commit synced to disk. Figures depend on
// the disk under FOLDER (a tmpfs syncs for free), so the folder is printed.
//
// Usage: korvane_bench_ledger [FOLDER] [UPDATES]   (defaults: . and 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/Ledger.h"

namespace {

using korvane::cli::Ledger;
using korvane::cli::LedgerEntry;
using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Print(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us) sum += u;
    std::printf("%-44s median %8.0f us  mean %8.0f us  p95 %8.0f us  (%zu)\n", what, us[us.size() / 2],
                sum / double(us.size()), us[us.size() * 95 / 100], us.size());
}

LedgerEntry Entry(int i) {
    LedgerEntry entry;
    entry.label = "bench";
    entry.device = "10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
    entry.mac = "02:00:00:00:00:01";
    entry.imageSha256 = std::string(64, 'a');
    entry.imageBytes = 524288;
    entry.result = "updated";
    entry.bytesAcknowledged = 524288;
    entry.elapsedMs = 4300;
    return entry;
}

bool Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const int updates = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::string path = folder + "/korvane-bench-ledger-" + std::to_string(::getpid()) + ".db";
    const auto removeFiles = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    };
    std::printf("ledger in %s, %d updates\n", folder.c_str(), updates);

    std::string why;
    bool ok = true;
    std::vector<double> created, perUpdate, recordOnly;
    for (int i = 0; ok && i < 5; ++i) {
        removeFiles();
        const auto start = Clock::now();
        Ledger ledger;
        ok = ledger.Open(path, why) || Fail(why);
        created.push_back(Microseconds(Clock::now() - start));
    }
    // As a front end does per update: open, look up the device, record.
    for (int i = 0; ok && i < updates; ++i) {
        const auto start = Clock::now();
        Ledger ledger;
        std::optional<LedgerEntry> last;
        ok = (ledger.Open(path, why) && ledger.LastEntry(Entry(i).device, last, why) &&
              ledger.Record(Entry(i), why)) ||
             Fail(why);
        perUpdate.push_back(Microseconds(Clock::now() - start));
    }
    // As a fleet does: one open ledger, one row per device.
    Ledger ledger;
    ok = ok && (ledger.Open(path, why) || Fail(why));
    for (int i = 0; ok && i < updates; ++i) {
        const auto start = Clock::now();
        ok = ledger.Record(Entry(i), why) || Fail(why);
        recordOnly.push_back(Microseconds(Clock::now() - start));
    }
    removeFiles();
    if (!ok) return 1;
    Print("create a new ledger", created);
    Print("open + last entry + record (one update)", perUpdate);
    Print("record on an open ledger", recordOnly);
    return 0;
}
