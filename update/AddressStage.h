// Where a run gets the device's address from: fixed, or found on the network.
#pragma once

#include "protocol/DeviceAddress.h"
#include "update/StatusSink.h"

namespace korvane {

class AddressStage {
public:
    // False means the failure text is already shown and the run is over.
    virtual bool Obtain(StatusSink& sink, DeviceAddress& address) = 0;

protected:
    ~AddressStage() = default;
};

class FixedAddress final : public AddressStage {
public:
    explicit FixedAddress(DeviceAddress address) : m_address(address) {}
    bool Obtain(StatusSink&, DeviceAddress& address) override {
        address = m_address;
        return true;
    }

private:
    DeviceAddress m_address;
};

}  // namespace korvane
