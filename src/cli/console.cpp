/*
 * Writes UTF-8 text to standard output or error in the terminal's encoding through consoleText,
 * flushing after each write.
 */
#include "cli/console.h"

#include <cstdio>

namespace cli {
namespace {

void write(std::FILE* stream, std::string_view utf8) {
    const std::string text = consoleText(utf8);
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

}  // namespace cli
