// korv: the program's core on the command line (cli/runner.h).
#include <string>
#include <vector>

#include "cli/runner.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return cli::runKorv(arguments);
}
