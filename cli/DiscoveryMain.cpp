/*
 * Starts the shared front end as the discovery edition, named korvane.
 */
#include "cli/FrontEnd.h"

int main(int argc, char** argv) {
    using namespace korvane;
    return cli::RunFrontEnd({Edition::Discovery, "korvane", KORVANE_VERSION, KORVANE_PACKAGE_VERSION}, argc, argv);
}
