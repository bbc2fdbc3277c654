#pragma once

#include <string>

// Linux command-line clients (curl, ffprobe, dd) run by the tests, natively and from the
// Windows build under Wine, against servers on loopback. Files both sides touch live in a
// scratch folder under /tmp that each side names its own way.
namespace clients {

// Runs a /bin/sh command line on the Linux side and waits at most timeoutMs (then kills it).
// Returns its exit status, or -1 when it could not be run or ran out of time. Standard output
// and error go to *output when given.
int runShell(const std::string& command, std::string* output = nullptr, int timeoutMs = 30000);

// True when the program is on the Linux side's PATH.
bool toolAvailable(const std::string& program);

// Single-quoted for /bin/sh.
std::string shellQuote(const std::string& text);

// A fresh folder under /tmp, removed with its contents at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool valid() const { return !unixPath_.empty(); }
    // A file in the folder as this program opens it (a Z: path under Wine).
    std::string local(const std::string& name) const;
    // The same file as the Linux tools name it.
    std::string shellPath(const std::string& name) const;

  private:
    std::string unixPath_;
};

// Writes bytes to a file (path as this program names it). False on failure.
bool writeFile(const std::string& path, const std::string& bytes);
// The same for a UTF-8 path, whatever the ANSI code page (Windows writes by the UTF-16 name).
bool writeFileUtf8(const std::string& path, const std::string& bytes);
// The whole file, or empty when it cannot be read.
std::string readFile(const std::string& path);

// Sets an environment variable of this process (and of the children it starts from now on).
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace clients
