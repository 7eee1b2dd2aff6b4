// Which edition this front end is; each is built from the same sources.
#pragma once

#include "update/UpdateRun.h"

namespace korvane::cli {

#if KORVANE_DISCOVERY_EDITION
constexpr Edition kEdition = Edition::Discovery;
constexpr char kProgram[] = "korvane";
#else
constexpr Edition kEdition = Edition::Direct;
constexpr char kProgram[] = "korvane-direct";
#endif

}  // namespace korvane::cli
