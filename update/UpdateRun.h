// One update: from the dropped file's path to the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/DeviceSocket.h"
#include "platform/FirmwareFile.h"
#include "protocol/BlockFrame.h"
#include "protocol/DeviceSettings.h"
#include "update/AddressStage.h"
#include "update/RunStatus.h"

namespace korvane {

constexpr std::uint16_t kDevicePort = 9600;
constexpr std::size_t kMessageBufferBytes = 65536;
// Waits the device gets before a run gives up on it.
constexpr WaitLimit kConnectLimit{5000};  // then as if refused
constexpr WaitLimit kSendLimit{10000};    // then as if the answer had the wrong length
constexpr WaitLimit kReplyLimit{10000};   // then as if the answer had the wrong length
// After the last answer the run listens a little longer: an answer that came
// one step behind the blocks would arrive now, and means the one taken for
// the last block was not its answer. Twice the longest answer time, within these.
constexpr long kTrailingQuietMinMs = 50;
constexpr long kTrailingQuietMaxMs = 1000;

enum class Edition { Discovery, Direct };

using ImageBuffer = std::uint8_t[kMaxImageBytes];
using MessageBuffer = std::uint8_t[kMessageBufferBytes];

// What a run borrows from its caller for its whole length. Each run needs
// its own pair; runs on different threads share nothing.
struct RunBuffers {
    ImageBuffer& image;
    MessageBuffer& message;
};

struct UpdatePlatform {
    FirmwareFile& file;
    DeviceSocket& socket;
    AddressStage& address;
    Clock& clock;
};

// Reports every text and fact through `status`; the returned verdict is
// the meaning of the last text (None when the run stopped without one).
Verdict RunUpdate(const FirmwarePath& path, Edition edition, const DeviceSettings& settings,
                  RunBuffers buffers, UpdatePlatform& platform, RunStatus& status);

// An image read once, before any run: its bytes and facts, or why the file
// could not be read. Runs given it never open the file, so what a caller
// checked (its digest, its length) is exactly what they send; a fleet's runs
// share it read-only.
struct SharedImage {
    const std::uint8_t* bytes;
    ImageFacts facts;
    FailureCause readFailure = FailureCause::None;  // CannotOpen, CannotRead or Empty
    OpenFailure openFailure = OpenFailure::Unknown;  // with CannotOpen, where the platform can tell

    bool Read() const { return readFailure == FailureCause::None; }
};

// The file stage on its own: the file, cut to the largest image, read from
// its start into `image`.
SharedImage ReadSharedImage(FirmwareFile& file, const NativePathChar* path, ImageBuffer& image);

// The same run for an image already read: the same texts, facts and limits,
// a read that failed included; `platform.file` is not used.
Verdict RunUpdate(const char16_t* shownPath, const SharedImage& image, Edition edition,
                  const DeviceSettings& settings, MessageBuffer& message, UpdatePlatform& platform,
                  RunStatus& status);

}  // namespace korvane
