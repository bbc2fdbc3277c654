#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/settings_folder.h"
#include "settings/settings_store.h"

namespace fs = std::filesystem;
using settings::NoticeKind;
using settings::Settings;
using settings::SettingsStore;

namespace {

class Folder {
  public:
    Folder() {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("korv-settings-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms(0755));
    }
    ~Folder() {
        std::error_code ec;
        fs::permissions(dir_, fs::perms(0755), ec);
        fs::remove_all(dir_, ec);
    }
    std::string path() const { return dir_.string(); }
    std::string file(const char* name) const { return (dir_ / name).string(); }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_)) {
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        }
        return n;
    }

  private:
    fs::path dir_;
};

// Runs body in a child process and gives back what it wrote to its pipe and whether it
// ended on its own.
std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = body();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child did not end well)";
    return out;
}

// Settings large enough that writing them takes a while, every line telling which round
// wrote it: a file with lines of two rounds, or too few lines, is half of one.
Settings round(int k) {
    Settings s;
    s.addressText = std::to_string(k);
    s.channelsChanged = true;
    for (int i = 0; i < 3000; ++i) {
        const std::string tag = std::to_string(k) + "-" + std::to_string(i);
        s.channels.push_back({"频道 " + tag + " 📺 Ünï", "http://origin.example/" + tag + ".m3u8"});
    }
    return s;
}

}  // namespace

// A folder the program may not write: it starts with what the file holds, tells once that
// nothing is kept, and the file stays as it was. Root may write anywhere, so the program
// runs as the unprivileged user "nobody" in a child when the test runs as root.
TEST(SettingsStorePosix, AFolderThatTakesNoWritesStartsAndIsToldOnce) {
    Folder folder;
    {
        SettingsStore store(folder.path());
        store.update([](Settings& s) { s = round(1); });
    }
    const std::string before = platform::readSettingsFile(folder.file("settings.txt"), 1 << 24).bytes;
    // Readable by the user the child becomes; the folder writable by nobody but root.
    ::chmod(folder.file("settings.txt").c_str(), 0444);
    ::chmod(folder.path().c_str(), 0555);
    const std::string report = inChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
        // The proof that the folder truly takes nothing from this process.
        if (platform::createExclusive(folder.file("probe"))) return std::string("folder writable");
        SettingsStore store(folder.path());
        std::string out = store.load() == round(1) ? "read" : "not read";
        for (int i = 2; i < 5; ++i) store.update([&](Settings& s) { s.addressText = std::to_string(i); });
        for (const auto& n : store.takeNotices()) {
            out += n.kind == NoticeKind::WriteFailed ? " write-failed" : " other-notice";
        }
        return out;
    });
    EXPECT_EQ(report, "read write-failed");
    EXPECT_EQ(platform::readSettingsFile(folder.file("settings.txt"), 1 << 24).bytes, before);
    EXPECT_EQ(folder.count("settings.txt"), 1);
}

// A writer killed at any moment leaves the old settings or the new ones, whole, and what it
// leaves behind (its lock, its new file) does not hold up the next writer.
TEST(SettingsStorePosix, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    Folder folder;
    SettingsStore parent(folder.path());
    parent.update([](Settings& s) { s = round(0); });
    int locksLeft = 0;
    int last = 0;
    for (int kill = 0; kill < 50; ++kill) {
        const int first = (kill + 1) * 1000;
        const pid_t pid = ::fork();
        if (pid == 0) {
            SettingsStore child(folder.path());
            for (int k = first; k < first + 1000; ++k) child.update([&](Settings& s) { s = round(k); });
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        // Spread over the first writes: before the lock, inside a write, between writes.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + (kill * 7919) % 60000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran out of writes before its kill";
        locksLeft += fs::exists(folder.file("settings.txt.lock"));

        SettingsStore reader(folder.path());
        const Settings got = reader.load();
        ASSERT_TRUE(reader.takeNotices().empty()) << "kill " << kill << ": the file was refused";
        ASSERT_TRUE(got.addressText);
        const int k = std::stoi(*got.addressText);
        ASSERT_TRUE(got == round(k)) << "kill " << kill << ": half of round " << k;
        EXPECT_TRUE(k == last || (k >= first && k < first + 1000)) << "kill " << kill;

        // The next writer goes ahead at once, whatever the dead one held.
        const auto started = std::chrono::steady_clock::now();
        last = first - 1;
        parent.update([&](Settings& s) { s = round(last); });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "kill " << kill;
        EXPECT_TRUE(parent.takeNotices().empty());
        EXPECT_TRUE(reader.load() == round(last)) << "kill " << kill;
        EXPECT_FALSE(fs::exists(folder.file("settings.txt.lock")));
    }
    // Some kills caught a writer inside its change; otherwise this proved nothing.
    EXPECT_GT(locksLeft, 0);
}
