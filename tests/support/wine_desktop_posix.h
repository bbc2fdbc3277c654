#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/netns_posix.h"

// What it takes to run the real Windows program beside its peers: an X server of its own, a
// Wine prefix of its own (so its wineserver, which creates every socket of the program, runs
// in the namespace the program runs in and is shared with no one else), and programs started
// with pipes so a test can talk to them line by line.
namespace desktop {

// An Xvfb on a display number it picks itself. Stopped by the destructor.
class VirtualScreen {
  public:
    VirtualScreen() = default;
    ~VirtualScreen() { stop(); }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // Waits at most timeoutMs for the server to take clients.
    bool start(int timeoutMs = 10000);
    void stop();
    const std::string& error() const { return error_; }
    // ":N"
    const std::string& display() const { return display_; }
    // The whole screen as a PNG file.
    bool screenshot(const std::string& pngPath);

  private:
    netns::Process process_;
    std::string display_;
    std::string error_;
};

// A private copy of a Wine prefix under /tmp. The destructor ends its wineserver (and with it
// every Wine program of the copy) and removes the copy.
class PrivatePrefix {
  public:
    PrivatePrefix() = default;
    ~PrivatePrefix() { remove(); }
    PrivatePrefix(const PrivatePrefix&) = delete;
    PrivatePrefix& operator=(const PrivatePrefix&) = delete;

    bool create(const std::string& source);
    void remove();
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    // Ends every Wine program of the prefix (bounded).
    void killAll();

  private:
    std::string path_;
    std::string error_;
};

// The prefix the project's scripts set up: $WINEPREFIX, else ~/.wine-korv.
std::string defaultPrefix();

// A program whose standard input and output are pipes to the test, in its own process group;
// standard error goes to a log. Stopped (group TERM, then KILL) by stop() or the destructor.
class PipedProcess {
  public:
    PipedProcess() = default;
    ~PipedProcess() { stop(); }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    bool writeLine(const std::string& line);
    // One line (without its line feed) within timeoutMs; false on time-out or end of output.
    bool readLine(std::string* line, int timeoutMs);
    bool running();
    void stop();
    std::string errorLog() const;

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::string logPath_;
};

// The command line that runs a Windows program under Wine in a namespace, on a display, with
// a prefix, in the users' locale (zh_CN.UTF-8, so the ANSI code page is 936).
std::vector<std::string> wineCommand(const std::string& namespaceName, const std::string& display,
                                     const std::string& prefix, const std::string& exe);

// The window driver (tests/e2e_driver): one command, one answer.
class WindowDriver {
  public:
    struct Answer {
        bool ok = false;
        std::vector<std::string> fields;
        std::string raw;  // the line as it came, for messages
    };

    bool start(const std::vector<std::string>& argv) { return process_.start(argv); }
    // Sends the command (fields joined by tabs, escaped) and waits at most timeoutMs for the
    // answer. A missing answer is a failed one.
    Answer call(const std::vector<std::string>& command, int timeoutMs = 20000);
    void stop() { process_.stop(); }
    std::string errorLog() const { return process_.errorLog(); }
    // After a call that got no answer in time: the answer that comes late, so the next call
    // does not take it for its own. False when none comes within timeoutMs.
    bool readLateAnswer(std::string* line, int timeoutMs) {
        return process_.readLine(line, timeoutMs);
    }

  private:
    PipedProcess process_;
};

}  // namespace desktop
