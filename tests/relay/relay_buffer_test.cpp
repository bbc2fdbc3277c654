#include "relay/relay_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace relay {
namespace {

std::string taken(RelayBuffer& b, RelayBuffer::Reader& r) {
    std::shared_ptr<const std::string> s;
    const RelayBuffer::Take t = b.take(r, &s, 0);
    if (t == RelayBuffer::Take::End) return "<end>";
    if (t == RelayBuffer::Take::Nothing) return "<none>";
    return *s;
}

TEST(RelayBuffer, LiveKeepsTheNewestAndMovesASlowReaderToTheLiveEdge) {
    RelayBuffer b({3, 1000}, true);
    RelayBuffer::Reader early = b.newReader();
    for (const char* s : {"s0", "s1"}) b.push(s);
    EXPECT_EQ(taken(b, early), "s0");
    for (const char* s : {"s2", "s3", "s4", "s5"}) b.push(s);  // holds s3..s5
    EXPECT_TRUE(b.waitForRoom(0));                            // live never waits
    // s1 and s2 are gone: on at the newest, once.
    EXPECT_EQ(taken(b, early), "s5");
    EXPECT_EQ(early.jumps, 1u);
    EXPECT_EQ(taken(b, early), "<none>");
    // A new reader starts at the oldest held.
    RelayBuffer::Reader late = b.newReader();
    EXPECT_EQ(taken(b, late), "s3");
    EXPECT_EQ(taken(b, late), "s4");
    b.finish();
    EXPECT_EQ(taken(b, late), "s5");
    EXPECT_EQ(taken(b, late), "<end>");
    EXPECT_EQ(taken(b, early), "<end>");
}

TEST(RelayBuffer, ByteLimitLetsOlderGoButKeepsTheNewest) {
    RelayBuffer b({3, 10}, true);
    RelayBuffer::Reader r = b.newReader();
    b.push("aaaa");
    b.push("bbbb");
    b.push("cccc");  // 12 bytes: aaaa goes
    EXPECT_EQ(taken(b, r), "cccc");
    EXPECT_EQ(r.jumps, 1u);
    b.push(std::string(50, 'x'));  // alone above the limit, still held
    EXPECT_EQ(taken(b, r), std::string(50, 'x'));
}

TEST(RelayBuffer, VideoOnDemandWaitsForItsFurthestReader) {
    RelayBuffer b({3, 1000}, false);
    b.push("v0");
    b.push("v1");
    EXPECT_TRUE(b.waitForRoom(0));
    b.push("v2");
    EXPECT_FALSE(b.waitForRoom(0));  // three ahead of every reader
    RelayBuffer::Reader slow = b.newReader();
    RelayBuffer::Reader fast = b.newReader();
    EXPECT_EQ(taken(b, fast), "v0");
    EXPECT_TRUE(b.waitForRoom(0));
    b.push("v3");
    EXPECT_FALSE(b.waitForRoom(0));
    // v0 went for v3: the slow one goes on at the oldest held, nothing more is skipped.
    EXPECT_EQ(taken(b, slow), "v1");
    EXPECT_EQ(slow.jumps, 1u);
    EXPECT_TRUE(b.waitForRoom(0));  // it is now the furthest
    EXPECT_EQ(taken(b, fast), "v1");
    b.finish();
    EXPECT_EQ(taken(b, fast), "v2");
    EXPECT_EQ(taken(b, fast), "v3");
    EXPECT_EQ(taken(b, fast), "<end>");
}

}  // namespace
}  // namespace relay
