#include "DrivenAddress.h"

#include "shell/EditionAddress.h"

namespace {

// Set by the driving thread before it posts a drop; the dialog's thread
// reads it when it handles that drop.
korvane::DeviceAddress g_address;

}  // namespace

void UseDeviceAddress(korvane::DeviceAddress address) { g_address = address; }

void RunWithEditionAddress(const std::function<void(korvane::AddressStage&)>& run) {
    korvane::FixedAddress stage(g_address, korvane::HowFound::Given);
    run(stage);
}
