/*
 * The POSIX side of the client tools: commands go through netns::runCommand under /bin/sh, the
 * scratch folder comes from mkdtemp, and local and shell paths are the same Unix path because no
 * drive letter translation is involved.
 */
#include <cstdlib>
#include <stdlib.h>

#include "support/client_tools.h"
#include "support/netns_posix.h"

namespace clients {

int runShell(const std::string& command, std::string* output, int timeoutMs) {
    return netns::runCommand({"/bin/sh", "-c", command}, output, timeoutMs);
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array; when it
    // fails unixPath_ stays empty and valid() is false.
    char pattern[] = "/tmp/korv-srv-XXXXXX";
    if (mkdtemp(pattern) != nullptr) unixPath_ = pattern;
}

ScratchDir::~ScratchDir() {
    if (valid()) runShell("rm -rf " + shellQuote(unixPath_));
}

std::string ScratchDir::local(const std::string& name) const {
    return unixPath_ + "/" + name;
}

std::string ScratchDir::shellPath(const std::string& name) const {
    return unixPath_ + "/" + name;
}

bool writeFileUtf8(const std::string& path, const std::string& bytes) {
    return writeFile(path, bytes);
}

void setEnvironment(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace clients
