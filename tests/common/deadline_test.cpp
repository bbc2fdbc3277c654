#include "common/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A deadline that has passed gives no time back, however long ago it passed: a wait handed
// a negative time would wait for ever on some platforms.
TEST(Deadline, PassedDeadlinesLeaveNothing) {
    for (int ms : {0, -1, -5000}) {
        const Deadline d = Deadline::in(ms);
        EXPECT_TRUE(d.expired()) << ms;
        EXPECT_EQ(d.msLeft(), 0) << ms;
    }
}

TEST(Deadline, CountsDownAndExpiresOnTime) {
    const Deadline far = Deadline::in(std::chrono::milliseconds(60000));
    EXPECT_FALSE(far.expired());
    EXPECT_LE(far.msLeft(), 60000);
    EXPECT_GT(far.msLeft(), 50000);

    const auto start = std::chrono::steady_clock::now();
    const Deadline near = Deadline::in(50);
    EXPECT_LE(near.msLeft(), 50);
    while (!near.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(near.msLeft(), 0);
}
