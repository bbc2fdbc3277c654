#pragma once

#include <string>
#include <string_view>

// The terminal korv runs in: its output, its arguments' encoding and Ctrl-C.
namespace cli {

// Writes UTF-8 text to standard output or error as the terminal shows it (consoleText).
void writeOut(std::string_view utf8);
void writeErr(std::string_view utf8);

// UTF-8 text in the terminal's encoding: as it is on Linux, in the console's code page on
// Windows (a character it lacks becomes '?').
std::string consoleText(std::string_view utf8);

// Whether standard output is a terminal (a live line may be redrawn on it).
bool outIsTerminal();

// A command-line argument as UTF-8: Linux passes UTF-8, Windows passes the ANSI code page.
std::string argumentText(std::string_view argument);

// From now on Ctrl-C (and, on Linux, SIGTERM) sets a mark instead of ending the process, so
// a command can stop the device and close its server first.
void catchInterrupt();
bool interrupted();

}  // namespace cli
