// kelvora-capture: writes the bytes a tracer sends in one session, for `kelvora decode`
// and the tests (see sim/ProgramOptions.h and sim/TracerScript.h).
#include "sim/ProgramOptions.h"

#include <iostream>

int main(int argc, char** argv) {
    return kelvora::RunKelvoraCapture(argc, argv, std::cout, std::cerr);
}
