// kelvora: the command line.
#include <cstdio>

int main() {
    std::fputs("usage: kelvora decode [--protocol oma|hoya] [--mode 1..6] [--json] FILE\n", stderr);
    return 2;
}
