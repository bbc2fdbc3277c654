#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <mutex>
#include <string>
#include <thread>

#include "support/client_tools.h"

namespace {

// Names the test that hangs. A suite run as one process (the Windows suites under Wine) that
// is killed for its time limit shows nothing of where it stood; so one test running longer
// than KORV_TEST_LIMIT_S seconds (default 300) is named on stderr and the process ends.
class Watchdog : public ::testing::EmptyTestEventListener {
  public:
    explicit Watchdog(int limitSeconds) : limit_(limitSeconds) {
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        started_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }

  private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            if (!running_ || done_) continue;
            const auto ran = std::chrono::steady_clock::now() - started_;
            if (ran > std::chrono::seconds(limit_)) {
                std::fprintf(stderr, "\n*** %s has run for more than %d s: stopping the suite\n",
                             name_.c_str(), limit_);
                std::fflush(stderr);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }

    const int limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::string name_;
    std::chrono::steady_clock::time_point started_;
    bool running_ = false;
    bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Unbuffered: a suite that is stopped still shows what it printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    // The program and korv keep their settings here, never in the settings of the person
    // who runs the tests: what either kept would change what the tests see.
    std::random_device rd;
    const std::filesystem::path settings =
        std::filesystem::temp_directory_path() / ("korv-test-settings-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    std::filesystem::create_directories(settings, ec);
    clients::setEnvironment("KORVANSTELLE_SETTINGS_DIR", settings.string());
    int limit = 300;
    if (const char* s = std::getenv("KORV_TEST_LIMIT_S")) limit = std::atoi(s);
    if (limit > 0) ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(limit));
    return RUN_ALL_TESTS();
}
