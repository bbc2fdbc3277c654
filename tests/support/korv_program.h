#pragma once

#include <string>
#include <vector>

// The built korv program run as a child, as a user or a script runs it.
namespace korvprog {

struct Run {
    int status = -1;  // the exit status; -1 when it could not start, died or ran out of time
    std::string out;  // standard output
    std::string err;  // standard error
};

// The korv (korv.exe) of this build, as this program starts it.
std::string program();

// Runs argv (argv[0] the program, searched on PATH when it has no slash) with no input and
// waits at most timeoutMs, then kills it.
Run run(const std::vector<std::string>& argv, int timeoutMs = 30000);

// korv with these arguments.
inline Run korv(std::vector<std::string> arguments, int timeoutMs = 30000) {
    arguments.insert(arguments.begin(), program());
    return run(arguments, timeoutMs);
}

}  // namespace korvprog
