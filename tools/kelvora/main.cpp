// kelvora: the command line (see support/CommandLine.h).
#include "support/CommandLine.h"

#include <iostream>

int main(int argc, char** argv) {
    return kelvora::RunKelvora(argc, argv, std::cout, std::cerr);
}
