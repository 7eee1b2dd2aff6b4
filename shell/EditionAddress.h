// Where this edition's runs take the device's address from.
#pragma once

#include <functional>

#include "update/AddressStage.h"

// Makes this edition's address stage for one run, hands it to `run`, and
// ends it when `run` returns: no socket or state of it outlives the run.
// Discovery edition: the first host that answers the broadcast search.
// Direct edition: the address the program was built with.
void RunWithEditionAddress(const std::function<void(korvane::AddressStage&)>& run);
