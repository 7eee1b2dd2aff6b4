// Where this edition's runs take the device's address from.
#pragma once

#include "update/AddressStage.h"

// What a run does once it has its address stage.
class AddressStageUser {
public:
    virtual void Run(korvane::AddressStage& address) = 0;

protected:
    ~AddressStageUser() = default;
};

// Makes this edition's address stage for one run, hands it to `user`, and
// ends it when `user` returns: no socket or state of it outlives the run.
// Discovery edition: the first host that answers the broadcast search.
// Direct edition: the address the program was built with.
void RunWithEditionAddress(AddressStageUser& user);
