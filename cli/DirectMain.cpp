/*
 * Starts the shared front end as the direct edition, named korvane-direct.
 */
#include "cli/FrontEnd.h"

int main(int argc, char** argv) {
    using namespace korvane;
    return cli::RunFrontEnd({Edition::Direct, "korvane-direct", KORVANE_VERSION, KORVANE_PACKAGE_VERSION}, argc, argv);
}
