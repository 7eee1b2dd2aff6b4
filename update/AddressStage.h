// Where a run gets the device's address from: fixed, or found on the network.
#pragma once

#include "protocol/DeviceAddress.h"
#include "update/RunReport.h"
#include "update/StatusSink.h"

namespace korvane {

class AddressStage {
public:
    // False means the failure text is already shown and the run is over.
    virtual bool Obtain(StatusSink& sink, DeviceAddress& address) = 0;
    virtual HowFound How() const = 0;
    // After Obtain failed: whether it was because several devices answered
    // and the caller would not choose one of them.
    virtual bool Ambiguous() const { return false; }

protected:
    ~AddressStage() = default;
};

class FixedAddress final : public AddressStage {
public:
    FixedAddress(DeviceAddress address, HowFound how) : m_address(address), m_how(how) {}
    bool Obtain(StatusSink&, DeviceAddress& address) override {
        address = m_address;
        return true;
    }
    HowFound How() const override { return m_how; }

private:
    DeviceAddress m_address;
    HowFound m_how;
};

}  // namespace korvane
