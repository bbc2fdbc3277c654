#include "support/wine_desktop_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_driver/driver_line.h"

extern char** environ;

namespace desktop {

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string tempPath(const std::string& stem) {
    static std::atomic<int> counter{0};
    return "/tmp/" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int waitBounded(pid_t pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool VirtualScreen::start(int timeoutMs) {
    error_.clear();
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        error_ = "Xvfb is not installed (Debian package xvfb)";
        return false;
    }
    // A display number of its own: the pid spreads parallel runs; a taken number makes the
    // server exit at once, and the next one is tried.
    const int base = 300 + static_cast<int>(getpid() % 3000);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int n = base + attempt;
        if (exists("/tmp/.X" + std::to_string(n) + "-lock") ||
            exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        display_ = ":" + std::to_string(n);
        process_ = netns::Process::start(
            {"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && process_.running()) {
            if (exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                netns::runCommand({"xdpyinfo", "-display", display_}, nullptr, 5000) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error_ = "Xvfb " + display_ + " did not start: " + process_.log();
        process_.stop();
    }
    display_.clear();
    return false;
}

void VirtualScreen::stop() {
    process_.stop();
}

bool VirtualScreen::screenshot(const std::string& pngPath) {
    if (display_.empty()) return false;
    // /usr/bin/convert: ImageMagick's own, whatever else is on PATH.
    const std::string command =
        "xwd -root -silent -display '" + display_ + "' | /usr/bin/convert xwd:- '" + pngPath + "'";
    return netns::runCommand({"sh", "-c", command}, nullptr, 20000) == 0;
}

std::string defaultPrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/.wine-korv";
}

bool PrivatePrefix::create(const std::string& source) {
    error_.clear();
    if (!exists(source + "/system.reg")) {
        error_ = "no Wine prefix at " + source + " (scripts/setup creates it)";
        return false;
    }
    path_ = tempPath("korv-e2e-prefix");
    std::string out;
    if (netns::runCommand({"cp", "-a", source, path_}, &out, 120000) != 0) {
        error_ = "copying the Wine prefix failed: " + out;
        netns::runCommand({"rm", "-rf", "--one-file-system", path_}, nullptr, 60000);
        path_.clear();
        return false;
    }
    return true;
}

void PrivatePrefix::killAll() {
    if (path_.empty()) return;
    netns::runCommand({"env", "WINEPREFIX=" + path_, "wineserver", "-k"}, nullptr, 10000);
    netns::runCommand({"env", "WINEPREFIX=" + path_, "wineserver", "-w"}, nullptr, 10000);
}

void PrivatePrefix::remove() {
    if (path_.empty()) return;
    killAll();
    netns::runCommand({"rm", "-rf", "--one-file-system", path_}, nullptr, 60000);
    path_.clear();
}

std::vector<std::string> wineCommand(const std::string& namespaceName, const std::string& display,
                                     const std::string& prefix, const std::string& exe) {
    return {"ip",
            "netns",
            "exec",
            namespaceName,
            "env",
            "DISPLAY=" + display,
            "WINEPREFIX=" + prefix,
            "WINEARCH=win64",
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree=;mshtml=",
            "LANG=zh_CN.UTF-8",
            "LC_ALL=zh_CN.UTF-8",
            // Settings of the run's own, never those a person's runs left in the prefix.
            "KORVANSTELLE_SETTINGS_DIR=C:\\korv-test-settings",
            "wine",
            exe};
}

bool PipedProcess::start(const std::vector<std::string>& argv) {
    stop();
    // A write to a driver that has died must fail, not end the test process.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    logPath_ = tempPath("korv-piped") + ".log";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(toChild[0]);
    close(fromChild[1]);
    if (rc != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return false;
    }
    pid_ = pid;
    in_ = toChild[1];
    out_ = fromChild[0];
    buffered_.clear();
    return true;
}

bool PipedProcess::writeLine(const std::string& line) {
    if (in_ < 0) return false;
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(in_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PipedProcess::readLine(std::string* line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            *line = buffered_.substr(0, end);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            buffered_.erase(0, end + 1);
            return true;
        }
        if (out_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

bool PipedProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void PipedProcess::stop() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        if (waitBounded(pid_, 2000) == -1) {
            kill(-pid_, SIGKILL);
            waitBounded(pid_, 5000);
        }
        pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
}

std::string PipedProcess::errorLog() const {
    return logPath_.empty() ? std::string() : slurp(logPath_);
}

WindowDriver::Answer WindowDriver::call(const std::vector<std::string>& command, int timeoutMs) {
    const std::string line = driverline::join(command);
    Answer answer;
    if (!process_.writeLine(line) || !process_.readLine(&answer.raw, timeoutMs)) {
        answer.raw = "(no answer to \"" + line + "\")";
        return answer;
    }
    const std::vector<std::string> parts = driverline::split(answer.raw);
    answer.ok = parts[0] == "OK";
    answer.fields.assign(parts.begin() + 1, parts.end());
    return answer;
}

}  // namespace desktop
