// The values a program shares with the device's network module. They are
// fixed when the programs are built and reach a run as one value.
#pragma once

#include "protocol/BlockFrame.h"
#include "protocol/CommandMessage.h"

namespace korvane {

struct DeviceSettings {
    ScrambleMask mask;
    AckToken ackToken;  // as the device's answers carry it on the wire
};

}  // namespace korvane
