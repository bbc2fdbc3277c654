/*
 * The Linux side of the terminal: text and arguments pass through unchanged, and SIGINT and
 * SIGTERM only set a mark that interrupted() reads.
 */
#include <unistd.h>

#include <csignal>

#include "cli/console.h"

namespace cli {
namespace {

// volatile sig_atomic_t is the type a signal handler may store to and the main flow may read.
volatile std::sig_atomic_t interruptMark = 0;

void onInterrupt(int) {
    interruptMark = 1;
}

}  // namespace

std::string consoleText(std::string_view utf8) {
    return std::string(utf8);
}

bool outIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::string argumentText(std::string_view argument) {
    return std::string(argument);
}

void catchInterrupt() {
    // With sa_flags zero there is no SA_RESTART, so a blocking call interrupted by the signal may
    // fail with EINTR.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
    return interruptMark != 0;
}

}  // namespace cli
