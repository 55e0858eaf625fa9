#include <cstdio>
#include <cstdlib>

#include "main/program_loop.h"
#include "main/startup.h"

int main() {
    const int code = helper::run_program(helper::program_network_loop());
    // The network and log threads are still running: end the process at once rather than
    // run static destructors underneath them.
    std::fflush(nullptr);
    std::_Exit(code);
}
