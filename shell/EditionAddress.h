// Where this edition's runs take the device's address from.
#pragma once

#include "update/AddressStage.h"

// Discovery edition: the first host that answers the broadcast search.
// Direct edition: the address the program was built with.
korvane::AddressStage& EditionAddressStage();
