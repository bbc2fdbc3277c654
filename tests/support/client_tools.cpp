/*
 * Portable helpers for the test clients: quoting for /bin/sh, a PATH lookup run through runShell,
 * and whole-file binary writes and reads through standard streams.
 */
#include "support/client_tools.h"

#include <fstream>
#include <iterator>

namespace clients {

// Each embedded quote closes the quoted run, adds an escaped quote and reopens the run, so it's
// becomes 'it'\''s' and an empty text becomes ''.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool toolAvailable(const std::string& program) {
    return runShell("command -v " + shellQuote(program) + " >/dev/null 2>&1", nullptr, 10000) == 0;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace clients
