/*
 * Runs child processes for tests and builds two Linux network namespaces joined by a veth pair,
 * all through posix_spawn and the ip tool. spawn starts each child in its own process group, with
 * input from /dev/null and both output streams in one log file. runCommand waits for that child
 * with a bound, while Process keeps it running until stop. NamespacePair first clears namespaces
 * left by dead processes, then runs a chain of ip commands that stops at the first failure;
 * destroy deletes both namespaces. runIn enters a namespace on a helper thread with setns.
 */
#include "support/netns_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace netns {

namespace {

using Clock = std::chrono::steady_clock;

// The prefix is shared by the names made here and by the scan in removeStaleNamespaces.
constexpr const char* NAME_PREFIX = "korv-";

// Numbers the pairs of this process; together with the pid it keeps names distinct.
std::atomic<int> pairCounter{0};

std::string tempLogPath() {
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string base = dir && *dir ? dir : "/tmp";
    return base + "/korv-proc-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
           ".log";
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard error duplicates the log descriptor, so both streams interleave in one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group, so a stop reaches what it started too (and only that).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's pid its group id, which kill(-pid) in runCommand and Process::stop
    // rely on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask means the child starts with no signals blocked, whatever the calling thread
    // blocks.
    posix_spawnattr_setsigmask(&attr, &none);
    // The test process ignores SIGPIPE (socket seam); the child gets default dispositions.
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] when it has no slash. A nonzero return means there is
    // no child, and -1 is given back.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits at most timeoutMs for pid; returns its wait status, or -1 when it is still running.
int waitBounded(pid_t pid, int timeoutMs) {
    // Polls every 10 ms with WNOHANG rather than blocking, so the deadline can be checked.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;  // already reaped elsewhere
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string addressText(std::uint32_t a) {
    // Host byte order, high byte first: 0xc0a84d01 gives 192.168.77.1.
    return std::to_string((a >> 24) & 0xff) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

bool processAlive(pid_t pid) {
    // Signal 0 only checks existence. EPERM means the process exists but may not be signalled by
    // this one, so it counts as alive.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Names are korv-<tag>-<pid>-<n>-pc|tv. Removes those whose process is gone.
void removeStaleNamespaces() {
    DIR* d = opendir("/var/run/netns");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(NAME_PREFIX, 0) != 0) continue;
        // The pid is the third dash-separated part.
        std::size_t a = name.find('-', std::strlen(NAME_PREFIX));
        if (a == std::string::npos) continue;
        std::size_t b = name.find('-', a + 1);
        if (b == std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::atoi(name.substr(a + 1, b - a - 1).c_str()));
        // The own process is skipped, so a pair made earlier by this run is never taken for stale.
        if (pid > 0 && pid != getpid() && !processAlive(pid)) stale.push_back(name);
    }
    closedir(d);
    // Deletion waits until the directory is closed, so the listing is not changed while it is
    // being read.
    for (const auto& name : stale) {
        runCommand({"ip", "netns", "delete", name});
        runCommand({"rm", "-rf", "--one-file-system", "/etc/netns/" + name});
    }
}

}  // namespace

bool runningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

std::string unavailableReason() {
    if (geteuid() != 0) return "network namespaces need root (run as root, as CI does)";
    // The root check runs on every call, the ip check only once: the static is set by the first
    // call that gets past the root check.
    static const std::string toolMissing = [] {
        std::string out;
        return runCommand({"ip", "-V"}, &out, 5000) == 0
                   ? std::string()
                   : std::string("the ip tool (iproute2) is missing");
    }();
    return toolMissing;
}

int runCommand(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
    const std::string log = tempLogPath();
    pid_t pid = spawn(argv, log);
    int result = -1;
    if (pid > 0) {
        int status = waitBounded(pid, timeoutMs);
        if (status == -1) {
            // The negative pid kills the whole process group; the short wait then reaps the child.
            kill(-pid, SIGKILL);
            waitBounded(pid, 2000);
        } else if (WIFEXITED(status)) {
            // A child killed by a signal leaves result at -1, as does one that never started.
            result = WEXITSTATUS(status);
        }
    }
    // The log is read even when the command failed, so callers see its error text.
    if (output) *output = readFile(log);
    unlink(log.c_str());
    return result;
}

Process::~Process() {
    stop();
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), logPath_(std::move(other.logPath_)) {
    // The moved-from object keeps no pid and no log path, so its destructor neither signals nor
    // deletes anything.
    other.pid_ = -1;
    other.logPath_.clear();
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The current child is stopped and its log removed before this object takes over the other
        // one.
        stop();
        pid_ = other.pid_;
        logPath_ = std::move(other.logPath_);
        other.pid_ = -1;
        other.logPath_.clear();
    }
    return *this;
}

Process Process::start(const std::vector<std::string>& argv) {
    Process p;
    p.logPath_ = tempLogPath();
    // When spawn fails, pid_ is -1, so running() is false and stop() only removes the log.
    p.pid_ = spawn(argv, p.logPath_);
    return p;
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // Any other result (the pid once it has exited, or -1 on error) clears pid_, so a later stop()
    // sends no signal to a pid the system may have reused.
    if (r == 0) return true;
    pid_ = -1;  // exited (and now reaped)
    return false;
}

void Process::stop(int graceMs) {
    if (pid_ > 0) {
        // The group of this process only: it was started as its own group leader.
        kill(-pid_, SIGTERM);
        if (waitBounded(pid_, graceMs) == -1) {
            kill(-pid_, SIGKILL);
            // Allows five more seconds after SIGKILL to reap the child; pid_ is cleared either
            // way.
            waitBounded(pid_, 5000);
        }
        pid_ = -1;
    }
    if (!logPath_.empty()) {
        // The log goes with the process, so log() must be read before stop().
        unlink(logPath_.c_str());
        logPath_.clear();
    }
}

std::string Process::log() const {
    return logPath_.empty() ? std::string() : readFile(logPath_);
}

NamespacePair::NamespacePair(const std::string& tag) {
    removeStaleNamespaces();
    const int n = pairCounter++;
    // Tag "t", pid 1234 and n 0 give korv-t-1234-0-pc and korv-t-1234-0-tv.
    const std::string id = tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
    pc_ = NAME_PREFIX + id + "-pc";
    tv_ = NAME_PREFIX + id + "-tv";
    // Interface names are created in the root namespace first, where they must be unique and
    // at most 15 characters; inside, each namespace sees only its own.
    const std::string shortId = std::to_string(getpid() % 1000000) + "x" + std::to_string(n % 100);
    pcIf_ = "kp" + shortId;
    tvIf_ = "kt" + shortId;
    // 192.168.77.0/24: the renderer address of the captured fixtures, inside the namespaces.
    pcAddress_ = 0xc0a84d01;
    tvAddress_ = 0xc0a84d02;

    std::string out;
    auto step = [&](const std::vector<std::string>& argv) {
        // After the first failure every later step is skipped, and error_ keeps the failed command
        // line and its output.
        if (!error_.empty()) return;
        if (runCommand(argv, &out) != 0) {
            error_.clear();
            for (const auto& a : argv) error_ += a + " ";
            error_ += "failed: " + out;
        }
    };
    step({"ip", "netns", "add", pc_});
    step({"ip", "netns", "add", tv_});
    step({"ip", "link", "add", pcIf_, "type", "veth", "peer", "name", tvIf_});
    step({"ip", "link", "set", pcIf_, "netns", pc_});
    step({"ip", "link", "set", tvIf_, "netns", tv_});
    const std::pair<const std::string*, std::pair<const std::string*, std::uint32_t>> sides[] = {
        {&pc_, {&pcIf_, pcAddress_}}, {&tv_, {&tvIf_, tvAddress_}}};
    for (const auto& [ns, side] : sides) {
        const std::string& ifName = *side.first;
        step({"ip", "-n", *ns, "link", "set", "lo", "up"});
        step({"ip", "-n", *ns, "addr", "add", addressText(side.second) + "/24", "dev", ifName});
        step({"ip", "-n", *ns, "link", "set", ifName, "multicast", "on", "up"});
        step({"ip", "-n", *ns, "route", "add", "224.0.0.0/4", "dev", ifName});
    }
    valid_ = error_.empty();
    if (!valid_) {
        // Nothing of a half-made pair stays behind; a veth end still in the root goes too.
        runCommand({"ip", "link", "delete", pcIf_});
        destroy();
        valid_ = false;
    }
}

NamespacePair::~NamespacePair() {
    destroy();
}

std::string NamespacePair::tvEtcDir() {
    const std::string dir = "/etc/netns/" + tv_;
    // etcCreated_ makes mkdir run only once and tells destroy() to remove the folder.
    if (!etcCreated_) {
        runCommand({"mkdir", "-p", dir});
        etcCreated_ = true;
    }
    return dir;
}

void NamespacePair::destroy() {
    // An empty pc_ marks a destroyed pair, so a second call returns at once.
    if (pc_.empty()) return;
    if (etcCreated_) {
        // --one-file-system keeps rm on the file system where the folder lies.
        runCommand({"rm", "-rf", "--one-file-system", "/etc/netns/" + tv_});
        etcCreated_ = false;
    }
    // Deleting a namespace deletes the veth end inside it, and with it the other end.
    runCommand({"ip", "netns", "delete", pc_});
    runCommand({"ip", "netns", "delete", tv_});
    pc_.clear();
    tv_.clear();
    valid_ = false;
}

std::string NamespacePair::pcAddressText() const {
    return addressText(pcAddress_);
}

std::string NamespacePair::tvAddressText() const {
    return addressText(tvAddress_);
}

static std::vector<std::string> inNamespace(const std::string& ns,
                                            const std::vector<std::string>& argv) {
    // Prefixes argv with ip netns exec, which runs it inside the named namespace.
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

int NamespacePair::runInPc(const std::vector<std::string>& argv, std::string* output,
                           int timeoutMs) const {
    return runCommand(inNamespace(pc_, argv), output, timeoutMs);
}

int NamespacePair::runInTv(const std::vector<std::string>& argv, std::string* output,
                           int timeoutMs) const {
    return runCommand(inNamespace(tv_, argv), output, timeoutMs);
}

Process NamespacePair::startInTv(const std::vector<std::string>& argv) const {
    return Process::start(inNamespace(tv_, argv));
}

Process NamespacePair::startInPc(const std::vector<std::string>& argv) const {
    return Process::start(inNamespace(pc_, argv));
}

bool NamespacePair::inPc(const std::function<void()>& f) const {
    return runIn(pc_, f);
}

bool NamespacePair::inTv(const std::function<void()>& f) const {
    return runIn(tv_, f);
}

bool NamespacePair::runIn(const std::string& ns, const std::function<void()>& f) const {
    if (ns.empty()) return false;
    // This is the file that ip netns add creates for each namespace name.
    const std::string path = "/var/run/netns/" + ns;
    bool entered = false;
    // A thread of its own: setns changes only the calling thread, and this one ends with f,
    // so the caller's thread never leaves the root namespace.
    std::thread t([&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        // Only this helper thread is switched; entered is read by the caller after join.
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) f();
    });
    t.join();
    return entered;
}

}  // namespace netns
