// kelvora: the command line (see support/CommandLine.h).
#include "support/CommandLine.h"

#if KELVORA_CONSOLE
#include "console_scan/ConsoleScan.h"
#include "support/ScanCommand.h"
#endif

#include <iostream>

int main(int argc, char** argv) {
#if KELVORA_CONSOLE
    // Registered before RunKelvora parses, so that the console scan is available to `scan
    // --console`; a build without KELVORA_CONSOLE links no window code.
    kelvora::SetConsoleScan(kelvora::RunConsoleScan);
#endif
    return kelvora::RunKelvora(argc, argv, std::cout, std::cerr);
}
