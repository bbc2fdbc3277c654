/*
 * Runs a command under /bin/sh so that its standard error lands in a temporary file of its own,
 * while netns::runCommand captures standard output and the exit status. The file is read into the
 * result and then deleted.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "support/client_tools.h"
#include "support/korv_program.h"
#include "support/netns_posix.h"

namespace korvprog {

std::string program() {
    return KORV_CLI_PROGRAM;
}

Run run(const std::vector<std::string>& argv, int timeoutMs) {
    static std::atomic<int> counter{0};
    const std::string errPath = "/tmp/korvcli-run-" + std::to_string(getpid()) + "-" +
                                std::to_string(counter.fetch_add(1)) + ".err";
    // The shell sends standard error to its own file, so standard output stays apart.
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>" + clients::shellQuote(errPath),
                                      "sh"};
    // With "sh" as $0, the appended argv becomes "$@", and exec replaces the shell, so the status
    // is the program's own.
    shell.insert(shell.end(), argv.begin(), argv.end());
    Run r;
    r.status = netns::runCommand(shell, &r.out, timeoutMs);
    r.err = clients::readFile(errPath);
    std::remove(errPath.c_str());
    return r;
}

}  // namespace korvprog
