// kelvora-capture: writes the bytes a tracer sends in one session, for `kelvora decode`
// and the tests (see support/CommandLine.h and support/TracerScript.h).
#include "support/CommandLine.h"

#include <iostream>

int main(int argc, char** argv) {
    return kelvora::RunKelvoraCapture(argc, argv, std::cout, std::cerr);
}
