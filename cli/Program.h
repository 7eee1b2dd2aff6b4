// Which of the two programs is running: each is built from the same front
// end, and differs only in these.
#pragma once

#include "update/UpdateRun.h"

namespace korvane::cli {

struct Program {
    Edition edition;
    const char* name;     // as the help, --version and every usage error say it
    const char* version;         // the package's, and the edition's number after it
    const char* packageVersion;  // the package's
};

}  // namespace korvane::cli
