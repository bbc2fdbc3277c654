#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/console.h"

namespace cli {
namespace {

volatile std::sig_atomic_t interruptMark = 0;

void onInterrupt(int) {
    interruptMark = 1;
}

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void writeOut(std::string_view utf8) {
    write(stdout, utf8);
}

void writeErr(std::string_view utf8) {
    write(stderr, utf8);
}

bool outIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::string argumentText(std::string_view argument) {
    return std::string(argument);
}

void catchInterrupt() {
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
