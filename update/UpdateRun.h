// One update: from the dropped file's path to the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/DeviceSocket.h"
#include "platform/FirmwareFile.h"
#include "update/AddressStage.h"
#include "update/StatusSink.h"

namespace korvane {

constexpr std::uint16_t kDevicePort = 9600;
constexpr std::size_t kMessageBufferBytes = 65536;
// Waits the device gets before a run gives up on it.
constexpr int kConnectLimitMs = 5000;   // then as if refused
constexpr int kSendLimitMs = 10000;
constexpr int kReplyLimitMs = 10000;    // then as if the answer had the wrong length

enum class Edition { Discovery, Direct };
enum class Verdict { Success, Failure, None };

struct UpdatePlatform {
    FirmwareFile& file;
    DeviceSocket& socket;
    AddressStage& address;
};

// Reports every step through `sink`; the returned verdict is the meaning of
// the last text (None when the run stopped without one).
Verdict RunUpdate(const char16_t* path, Edition edition, StatusSink& sink,
                  std::uint8_t (&messageBuffer)[kMessageBufferBytes], UpdatePlatform& platform);

}  // namespace korvane
