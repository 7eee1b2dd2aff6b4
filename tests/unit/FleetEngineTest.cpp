#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "Fakes.h"
#include "TempFolder.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/FleetEngine.h"
#include "cli/Ledger.h"

namespace korvane::cli {
namespace {

using testing::FakeClock;
using testing::FakeDeviceSocket;
using testing::TempFolder;

constexpr char16_t kShown[] = u"image.bin";

DeviceAddress Address(const char* dotted) {
    DeviceAddress address{};
    EXPECT_TRUE(ParseDeviceAddress(dotted, address));
    return address;
}

// The host as a test plays it: a scripted device behind every socket, threads
// that start or not, a neighbour table of its own. What each device got is kept.
class FakePlatforms final : public RunPlatforms {
public:
    bool threadsStart = true;
    std::map<std::string, std::string> macs;  // by dotted address
    // Called on the device's socket before its run: a script, a fault.
    std::function<void(FakeDeviceSocket&)> prepare;

    std::atomic<int> threadsAsked{0};
    std::mutex lock;
    std::map<std::string, std::size_t> blocksSent;  // by the address each socket connected to
    int sockets = 0;
    int connections = 0;

    void RunWith(const posix::RunStop& stop, const std::function<void(DeviceSocket&, Clock&)>& run) override {
        FakeClock clock;
        FakeDeviceSocket socket(kBuildDeviceSettings.ackToken, clock);
        (void)stop;  // the fake's waits end by its script
        if (prepare) prepare(socket);
        run(socket, clock);
        const std::lock_guard<std::mutex> hold(lock);
        ++sockets;
        if (std::count(socket.calls.begin(), socket.calls.end(), "connect") == 0) return;
        ++connections;
        blocksSent[DottedAddress(socket.connectedTo)] = socket.sent.size();
    }
    bool StartThread(std::thread& thread, std::function<void()> body) override {
        ++threadsAsked;
        if (!threadsStart) return false;
        thread = std::thread(std::move(body));
        return true;
    }
    std::size_t DescriptorsFree() override { return descriptorsFree; }
    std::size_t descriptorsFree = 1000;
    std::optional<std::string> MacOf(DeviceAddress address) override {
        const auto known = macs.find(DottedAddress(address));
        if (known == macs.end()) return std::nullopt;
        return known->second;
    }
};

struct Line {
    explicit Line(std::size_t imageBytes) {
        std::ofstream(path, std::ios::binary) << std::string(imageBytes, '\x5b');
    }
    FleetPlan Plan(std::vector<const char*> addresses, int jobs = kDefaultJobs) const {
        FleetPlan plan{Edition::Direct, kShown, {}, jobs};
        for (const char* address : addresses) plan.devices.push_back({address, Address(address)});
        return plan;
    }

    TempFolder folder;
    std::string path = folder.Path("image.bin");
    posix::RunStop stop;
    FakePlatforms platforms;
};

std::vector<std::string> Results(const std::vector<FleetRow>& rows) {
    std::vector<std::string> results;
    for (const FleetRow& row : rows) results.push_back(row.result ? row.result : "(none)");
    return results;
}

// A host with no room for another thread still updates every device: the
// caller's thread is one of the workers.
TEST(FleetEngine, UpdatesEveryDeviceWhenNoThreadCanStart) {
    Line line(300);
    line.platforms.threadsStart = false;
    const ImageOnce image(line.path);
    FleetEngine engine(line.Plan({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 4), image, line.platforms, line.stop);
    engine.Run(nullptr);
    EXPECT_EQ(line.platforms.threadsAsked, 1);  // asked once, then done without
    EXPECT_EQ(Results(engine.Rows()), (std::vector<std::string>{"updated", "updated", "updated"}));
    EXPECT_EQ(line.platforms.blocksSent,
              (std::map<std::string, std::size_t>{{"10.0.0.1", 3}, {"10.0.0.2", 3}, {"10.0.0.3", 3}}));
    EXPECT_EQ(FleetExitStatus(engine.Rows(), line.stop), kExitSuccess);
}

// What the host runs out of is never taken for a device that cannot be
// reached: with few descriptors left, fewer devices are updated at once, and
// every one of them is.
TEST(FleetEngine, FitsTheDevicesAtOnceToTheDescriptorsLeft) {
    Line line(300);
    line.platforms.descriptorsFree = 10;
    const ImageOnce image(line.path);
    FleetEngine engine(line.Plan({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}), image,
                       line.platforms, line.stop);
    EXPECT_TRUE(engine.FittedToDescriptors());
    EXPECT_EQ(engine.Workers(), 2u);
    engine.Run(nullptr);
    EXPECT_EQ(line.platforms.threadsAsked, 1);
    EXPECT_EQ(Results(engine.Rows()), std::vector<std::string>(5, "updated"));

    line.platforms.descriptorsFree = 1000;
    EXPECT_FALSE(FleetEngine(line.Plan({"10.0.0.1", "10.0.0.2"}), image, line.platforms, line.stop)
                     .FittedToDescriptors());
}

// A stop while a device's run waits for an answer ends that run as
// interrupted, and no device still waiting its turn is contacted.
TEST(FleetEngine, AStopDuringAWaitEndsTheRunAndContactsNoWaitingDevice) {
    Line line(128 * 3);
    line.platforms.prepare = [&line](FakeDeviceSocket& socket) {
        // The signal comes while the second block's answer is awaited, and
        // ends that wait as the socket's stop does.
        socket.awaiting = [&line](std::size_t block) {
            if (block == 1) line.stop.Request(posix::StopCause::Signal);
        };
        socket.replies[1] = {-1};
    };
    const ImageOnce image(line.path);
    FleetEngine engine(line.Plan({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 1), image, line.platforms, line.stop);
    engine.Run(nullptr);
    const std::vector<FleetRow> rows = engine.Rows();
    EXPECT_EQ(Results(rows), (std::vector<std::string>{"interrupted", "interrupted", "interrupted"}));
    EXPECT_EQ(line.platforms.connections, 1);
    EXPECT_EQ(line.platforms.blocksSent, (std::map<std::string, std::size_t>{{"10.0.0.1", 2}}));
    EXPECT_EQ(rows[0].acknowledged, 128u);
    EXPECT_EQ(FleetExitStatus(rows, line.stop), kExitInterrupted);
}

// The MAC the host learnt while the run talked to the device reaches the
// ledger's row and the board's; the next run with --skip-current finds the
// same unit there and leaves it alone.
TEST(FleetEngine, TheMacReachesTheLedgerAndTheBoard) {
    Line line(300);
    line.platforms.macs["10.0.0.11"] = "02:00:00:00:00:0b";
    Ledger ledger;
    std::string why;
    ASSERT_TRUE(ledger.Open(line.folder.Path("site.db"), why)) << why;
    const ImageOnce image(line.path);
    FleetPlan plan = line.Plan({"10.0.0.11"});
    plan.ledger = &ledger;
    FleetEngine first(plan, image, line.platforms, line.stop);
    first.Run(nullptr);
    EXPECT_EQ(first.Rows()[0].mac, "02:00:00:00:00:0b");
    std::optional<LedgerEntry> last;
    ASSERT_TRUE(ledger.LastEntry("10.0.0.11", last, why)) << why;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->result, "updated");
    EXPECT_EQ(last->mac, "02:00:00:00:00:0b");

    plan.skipCurrent = true;
    FleetEngine second(plan, image, line.platforms, line.stop);
    second.Run(nullptr);
    EXPECT_EQ(Results(second.Rows()), std::vector<std::string>{"current"});
    EXPECT_EQ(line.platforms.connections, 1);  // the first run's alone
}

// An image that could not be read decides nothing: every device's run ends
// with the file's failure, a dry run's and a device not found alike, and no
// device is contacted.
TEST(FleetEngine, AnUnreadImageEndsEveryDevicesRunBeforeAnyConnection) {
    Line line(0);
    const ImageOnce image(line.path);
    FleetPlan plan = line.Plan({"10.0.0.1", "10.0.0.2"});
    plan.devices[0].settled = Settled::WouldUpdate;
    plan.devices[1].settled = Settled::NotFound;
    FleetEngine engine(plan, image, line.platforms, line.stop);
    engine.Run(nullptr);
    EXPECT_EQ(Results(engine.Rows()), (std::vector<std::string>{"file-refused", "file-refused"}));
    EXPECT_EQ(line.platforms.connections, 0);
    EXPECT_EQ(FleetExitStatus(engine.Rows(), line.stop), kExitFileRefused);
}

}  // namespace
}  // namespace korvane::cli
