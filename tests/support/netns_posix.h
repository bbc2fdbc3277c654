#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Two private network namespaces joined by a veth pair, for tests that need real multicast
// between two hosts or a peer that refuses loopback. The "pc" side is where the program's
// workers run; the "tv" side is where real and fake receivers run. Each side has an address
// on a private /24, its loopback up, and a route for 224.0.0.0/4 on its veth end (without
// it, a namespace has no route for the SSDP and mDNS groups).
//
// Needs root. Names carry the process id and a counter, so parallel test processes never
// collide; namespaces left behind by a crashed run of a dead process are removed on the
// next creation.
namespace netns {

// Why namespace tests cannot run here (empty when they can).
std::string unavailableReason();

// True when the environment says this is CI, where a namespace test must fail, not skip.
bool runningInCi();

// Runs argv (no shell) and waits at most timeoutMs for it; returns its exit status, or -1
// when it could not be started, was killed by a signal or ran out of time (then killed).
// Standard output and error go to *output when given.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               int timeoutMs = 10000);

// A started program, stopped (SIGTERM, then SIGKILL after a bound) and reaped by stop() or
// the destructor. Its standard output and error go to a log file, read by log().
class Process {
  public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    static Process start(const std::vector<std::string>& argv);

    bool running();
    pid_t pid() const { return pid_; }
    void stop(int graceMs = 2000);
    std::string log() const;

  private:
    pid_t pid_ = -1;
    std::string logPath_;
};

class NamespacePair {
  public:
    // Creates the pair; on failure valid() is false and error() says why (nothing is left).
    explicit NamespacePair(const std::string& tag = "t");
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool valid() const { return valid_; }
    const std::string& error() const { return error_; }

    const std::string& pcName() const { return pc_; }
    const std::string& tvName() const { return tv_; }
    const std::string& pcInterface() const { return pcIf_; }
    const std::string& tvInterface() const { return tvIf_; }
    // Host byte order, and as text.
    std::uint32_t pcAddress() const { return pcAddress_; }
    std::uint32_t tvAddress() const { return tvAddress_; }
    std::string pcAddressText() const;
    std::string tvAddressText() const;

    // Runs argv inside a namespace: to completion, or started in the background.
    int runInPc(const std::vector<std::string>& argv, std::string* output = nullptr,
                int timeoutMs = 10000) const;
    int runInTv(const std::vector<std::string>& argv, std::string* output = nullptr,
                int timeoutMs = 10000) const;
    Process startInTv(const std::vector<std::string>& argv) const;
    Process startInPc(const std::vector<std::string>& argv) const;

    // Runs f on a new thread that has entered the namespace and waits for it. Threads that f
    // starts are in the namespace too. Returns false (f not run) when entering failed.
    bool inPc(const std::function<void()>& f) const;
    bool inTv(const std::function<void()>& f) const;

    // A folder whose entries `ip netns exec` lays over /etc for programs run in the tv
    // namespace (a daemon's own configuration). Created on first use, removed with the pair.
    std::string tvEtcDir();

    // Removes both namespaces (and with them the veth pair). Safe to call twice.
    void destroy();

  private:
    bool runIn(const std::string& ns, const std::function<void()>& f) const;

    bool valid_ = false;
    std::string error_;
    std::string pc_, tv_, pcIf_, tvIf_;
    std::uint32_t pcAddress_ = 0, tvAddress_ = 0;
    bool etcCreated_ = false;
};

}  // namespace netns

// Skips the current test with the reason when namespaces are unavailable, but fails it when
// CI is set: CI runs as root and must run these tests.
#define KORV_REQUIRE_NAMESPACES()                                                            \
    do {                                                                                     \
        const std::string korvWhy_ = ::netns::unavailableReason();                           \
        if (!korvWhy_.empty()) {                                                             \
            if (::netns::runningInCi()) FAIL() << "namespace test cannot run: " << korvWhy_; \
            GTEST_SKIP() << "namespace test skipped: " << korvWhy_;                          \
        }                                                                                    \
    } while (0)

// Creates a NamespacePair named var, failing the test when it cannot be made.
#define KORV_NAMESPACE_PAIR(var, tag) \
    KORV_REQUIRE_NAMESPACES();        \
    ::netns::NamespacePair var(tag);  \
    ASSERT_TRUE(var.valid()) << "namespace pair not created: " << var.error()
