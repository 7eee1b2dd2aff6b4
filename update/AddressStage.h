// Where a run gets the device's address from: fixed, or found on the network.
#pragma once

#include "protocol/DeviceAddress.h"
#include "update/RunFacts.h"
#include "update/RunStatus.h"

namespace korvane {

class AddressStage {
public:
    // False means the run is over: NoDevice after the failure text is
    // shown, or SeveralDevices.
    virtual bool Obtain(RunStatus& status, DeviceAddress& address, FailureCause& whyNot) = 0;
    virtual HowFound How() const = 0;

protected:
    ~AddressStage() = default;
};

class FixedAddress final : public AddressStage {
public:
    FixedAddress(DeviceAddress address, HowFound how) : m_address(address), m_how(how) {}
    bool Obtain(RunStatus&, DeviceAddress& address, FailureCause&) override {
        address = m_address;
        return true;
    }
    HowFound How() const override { return m_how; }

private:
    DeviceAddress m_address;
    HowFound m_how;
};

}  // namespace korvane
