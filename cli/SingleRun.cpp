#include "cli/SingleRun.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/FleetBoard.h"
#include "cli/ImageOnce.h"
#include "cli/JsonOutput.h"
#include "cli/LedgerKeeper.h"
#include "cli/PersonReport.h"
#include "cli/ReportWriter.h"
#include "cli/TextOutput.h"
#include "cli/Session.h"
#include "cli/StdoutView.h"
#include "platform/posix/Neighbours.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixDiscoverySocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "update/DiscoveredAddress.h"

namespace korvane::cli {
namespace {

// Without --one-device the socket stays open 10 ms more, the length of the
// pause that follows discovery, so that answers a moment apart are counted.
constexpr long kOthersListenMs = 10;
constexpr long kOneDeviceListenMs = 500;

// Too large for a comfortable stack; arrays of known size need a wrapper.
struct Message {
    MessageBuffer bytes;
};

// Names the board's row after the device the run found.
class DeviceNamer final : public Output {
public:
    // `written`: the device as the person named it, or empty when searched for.
    DeviceNamer(FleetBoard& board, std::size_t row, std::string written)
        : m_board(board), m_row(row), m_written(std::move(written)) {}
    void Device(DeviceAddress address, HowFound) override {
        m_board.SetDevice(m_row, ShownDevice(m_written, address), DottedAddress(address),
                          WrittenName(m_written, address));
    }

private:
    FleetBoard& m_board;
    std::size_t m_row;
    std::string m_written;
};

}  // namespace

int RunSingle(const Program& program, const CommandLine& line, const char16_t* shownPath,
              const std::vector<in_addr>& broadcasts, const Colours& colours, const posix::RunStop& stop,
              Ledger* ledger) {
    const std::string device = line.devices.empty() ? "" : line.devices.front();
    DeviceAddress address;
    std::string why;
    // A name that does not resolve names no device that can be found.
    if (!device.empty() && !ResolveDevice(device.c_str(), address, why)) {
        PaintedPersonLine(Paint::Bad, colours.onStderr, "%s: %s; nothing was sent", program.name, why.c_str());
        return kExitNoDevice;
    }
    if (device.empty() && program.edition == Edition::Direct) address = kBuiltInDeviceAddress;
    FixedAddress fixedAddress(address, device.empty() ? HowFound::BuiltIn : HowFound::Given);
    posix::PosixClock clock;
    // Opened only by a search.
    posix::PosixDiscoverySocket discoverySocket;
    discoverySocket.StopWhen(&stop);
    discoverySocket.BroadcastTo(broadcasts);
    std::optional<DiscoveredAddress> discovered;
    if (device.empty() && program.edition == Edition::Discovery) {
        // The first answer, as in the window, but never one of several
        // without saying so; and, when told, never one of several at all.
        discovered.emplace(discoverySocket, kBuildDeviceSettings.mask, clock,
                           line.search.oneDevice ? kOneDeviceListenMs : kOthersListenMs,
                           line.search.oneDevice ? DiscoveredAddress::Choice::OnlyAnswer
                                                 : DiscoveredAddress::Choice::FirstAnswer);
    }
    AddressStage& addressStage = discovered ? static_cast<AddressStage&>(*discovered) : fixedAddress;

    const auto message = std::make_unique<Message>();
    posix::PosixFirmwareFile firmwareFile;
    posix::PosixDeviceSocket deviceSocket;
    deviceSocket.StopWhen(&stop);
    UpdatePlatform platform{firmwareFile, deviceSocket, addressStage, clock};

    const std::string writtenName = device.empty() ? "" : WrittenName(device, address);

    const ImageOnce image(line.file);
    if (const int refused = RefuseUnexpectedImage(image, line.expectSha256, colours.onStderr, line.json,
                                                  line.unattended.label)) {
        return refused;
    }

    const auto started = std::chrono::system_clock::now();
    const StdoutView view = ChooseStdoutView(line.json, line.quiet);
    std::optional<BatchedWriter> batched;
    if (Batched(view)) batched.emplace(STDOUT_FILENO);
    const JsonSettings json{line.jsonVolume == JsonVolume::Results, line.unattended.label};
    const std::unique_ptr<Output> shown = MakeStdoutOutput(
        view, program.edition, batched ? &*batched : nullptr, json, colours.onStdout, nullptr, writtenName);
    PersonReport person(colours.onStderr, writtenName, line.search.Where());
    // One row, for the report, named once the run knows its device.
    FleetBoard board({""}, {""}, {""});
    DeviceNamer namer(board, 0, device);
    FleetBoard::Watcher watcher(board, 0);
    // The row and the ledger first: the report is written from them as the
    // result arrives, before the lines that show it.
    std::vector<Output*> outputs{&namer, &watcher};
    std::optional<LedgerKeeper> keeper;
    if (ledger) {
        outputs.push_back(&keeper.emplace(*ledger, board, 0, line.unattended.label, stop, posix::NeighbourMac));
    }
    std::optional<ReportWriter> report;
    if (!line.unattended.reportPath.empty()) {
        std::string name;
        ShownText(shownPath, name);
        outputs.push_back(&report.emplace(line.unattended.reportPath, line.unattended.label, name, board,
                                          started));
    }
    outputs.push_back(shown.get());
    outputs.push_back(&person);
    Session session(shownPath, image.Image().bytes, clock, stop, outputs, image.Sha256());
    RunUpdate(shownPath, image.Image(), program.edition, kBuildDeviceSettings, message->bytes, platform,
              session);
    batched.reset();
    return report ? report->ExitStatus() : session.ExitStatus();
}

}  // namespace korvane::cli
