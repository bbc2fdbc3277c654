// CTest label: threads
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/file.h"

// A named pipe given as the file to serve: not a file, answered at once, never waited on (a
// handler waiting for a writer would hold its client and the server's stop for good).
TEST(MediaFile, ANamedPipeIsNoFileAndIsNotWaitedFor) {
    char dir[] = "/tmp/korv-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/pipe.mp4";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto opened = std::async(std::launch::async,
                             [&] { return platform::File::openForReading(path).valid(); });
    if (opened.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        // Let the waiting open go before failing.
        const int writer = ::open(path.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the open waited for a writer";
    }
    EXPECT_FALSE(opened.get());
    ::unlink(path.c_str());
    ::rmdir(dir);
}
