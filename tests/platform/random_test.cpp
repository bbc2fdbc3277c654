#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Fills of sizes around the platform's limits: every byte asked for is written and nothing
// beyond. A large fill that stopped short would leave the tail as it was.
TEST(SecureRandom, FillsExactlyTheBytesAskedFor) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16},
                                   std::size_t{257}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        const unsigned char guard = 0xA5;
        std::vector<unsigned char> bytes(size + 64, guard);
        ASSERT_TRUE(platform::fillSecureRandom(bytes.data(), size));
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(),
                                [&](unsigned char b) { return b == guard; }));
        if (size >= 1024) {
            // The last kilobyte came from the source too, not from the guard pattern.
            EXPECT_FALSE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(size - 1024),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(size),
                                     [&](unsigned char b) { return b == guard; }));
        }
    }
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::fillSecureRandom(a, sizeof a));
    ASSERT_TRUE(platform::fillSecureRandom(b, sizeof b));
    EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b)));
}

}  // namespace
