// The edition this program is built as; the same for every run.
#pragma once

#include "update/UpdateRun.h"

#if KORVANE_DISCOVERY_EDITION
constexpr korvane::Edition kEdition = korvane::Edition::Discovery;
#else
constexpr korvane::Edition kEdition = korvane::Edition::Direct;
#endif
