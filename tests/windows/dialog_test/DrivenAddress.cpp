#include "DrivenAddress.h"

#include "shell/EditionAddress.h"

namespace {

class DrivenAddress final : public korvane::AddressStage {
public:
    bool Obtain(korvane::StatusSink&, korvane::DeviceAddress& address) override {
        address = m_address;
        return true;
    }
    void Use(korvane::DeviceAddress address) { m_address = address; }

private:
    korvane::DeviceAddress m_address;
};

DrivenAddress g_stage;

}  // namespace

void UseDeviceAddress(korvane::DeviceAddress address) { g_stage.Use(address); }

korvane::AddressStage& EditionAddressStage() { return g_stage; }
