// The direct edition's address stage in the tests: the address is set by
// each drop command instead of being the one the program is built with.
#pragma once

#include "protocol/DeviceAddress.h"

void UseDeviceAddress(korvane::DeviceAddress address);
