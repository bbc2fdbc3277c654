#include <gtest/gtest.h>

#include <random>

#include "discovery/mdns.h"
#include "support/fixtures.h"

namespace {

// A small DNS message builder for crafted replies.
struct Msg {
    std::vector<std::uint8_t> b;
    explicit Msg(std::uint16_t answers, std::uint16_t additional = 0, std::uint16_t questions = 0) {
        b = {0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        b[4] = static_cast<std::uint8_t>(questions >> 8);
        b[5] = static_cast<std::uint8_t>(questions);
        b[6] = static_cast<std::uint8_t>(answers >> 8);
        b[7] = static_cast<std::uint8_t>(answers);
        b[10] = static_cast<std::uint8_t>(additional >> 8);
        b[11] = static_cast<std::uint8_t>(additional);
    }
    std::size_t here() const { return b.size(); }
    Msg& u16(std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Msg& raw(std::initializer_list<std::uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    Msg& name(const std::string& dotted) {
        std::size_t start = 0;
        while (start < dotted.size()) {
            std::size_t dot = dotted.find('.', start);
            if (dot == std::string::npos) dot = dotted.size();
            b.push_back(static_cast<std::uint8_t>(dot - start));
            b.insert(b.end(), dotted.begin() + static_cast<long>(start),
                     dotted.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        b.push_back(0);
        return *this;
    }
    Msg& pointer(std::size_t to) {
        return raw({static_cast<std::uint8_t>(0xC0 | (to >> 8)), static_cast<std::uint8_t>(to)});
    }
    // type, class IN, ttl 120, then data length and data.
    Msg& rr(std::uint16_t type, const std::vector<std::uint8_t>& data) {
        u16(type).u16(1).raw({0, 0, 0, 120}).u16(static_cast<std::uint16_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
};

std::vector<std::uint8_t> encodedName(const std::string& dotted) {
    Msg m(0);
    m.b.clear();
    m.name(dotted);
    return m.b;
}

std::vector<std::uint8_t> srvData(std::uint16_t port, const std::string& target) {
    std::vector<std::uint8_t> d = {
        0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    auto t = encodedName(target);
    d.insert(d.end(), t.begin(), t.end());
    return d;
}

std::vector<std::uint8_t> txtData(std::initializer_list<std::string> entries) {
    std::vector<std::uint8_t> d;
    for (const auto& e : entries) {
        d.push_back(static_cast<std::uint8_t>(e.size()));
        d.insert(d.end(), e.begin(), e.end());
    }
    return d;
}

const std::string INSTANCE = "Fire TV._amzn-wplay._tcp.local";

std::optional<MdnsReceiver> read(const std::vector<std::uint8_t>& m) {
    return readMdnsReply(m.data(), m.size());
}

}  // namespace

TEST(MdnsQueries, AreByteForByte) {
    const std::string own = readFixture("mdns/own-query-looped-back.bin");
    ASSERT_EQ(own.size(), 40u);
    EXPECT_EQ(std::vector<std::uint8_t>(MDNS_QUERY.begin(), MDNS_QUERY.end()), asBytes(own));
    // The PTR browse: the same question with type 12.
    std::vector<std::uint8_t> ptr = asBytes(own);
    ptr[37] = 0x0C;
    EXPECT_EQ(std::vector<std::uint8_t>(MDNS_PTR_QUERY.begin(), MDNS_PTR_QUERY.end()), ptr);
    EXPECT_FALSE(readMdnsReply(MDNS_QUERY.data(), MDNS_QUERY.size()));
}

TEST(MdnsReply, StandardRespondersCapturedRepliesGiveTheReceiver) {
    for (const char* file :
         {"mdns/standard-responder.bin", "mdns/standard-responder-aaaa-holds-0004.bin",
          "mdns/standard-responder-nsec-after-a.bin"}) {
        const auto bytes = asBytes(readFixture(file));
        ASSERT_GT(bytes.size(), 300u) << file;
        const auto got = read(bytes);
        ASSERT_TRUE(got) << file;
        EXPECT_EQ(got->displayText, "10.77.0.1:53725") << file;
        EXPECT_EQ(got->address, "10.77.0.1") << file;
        EXPECT_EQ(got->port, 53725) << file;
        EXPECT_EQ(got->name, "Living room TV stick") << file;
    }
    EXPECT_FALSE(read(asBytes(readFixture("mdns/own-query-looped-back.bin"))));
}

TEST(MdnsReply, CraftedRepliesTable) {
    // A reply as a receiver answering the SRV question sends it: A before the label.
    Msg receiver(3);
    receiver.name("tv.local").rr(1, {192, 168, 1, 40});
    receiver.name(INSTANCE).rr(33, srvData(8009, "tv.local"));
    receiver.name(INSTANCE).rr(16, txtData({"fn=Wrong", "n=Kitchen"}));

    // The A record comes after everything else and another host's A record comes first.
    Msg lateA(4);
    lateA.name("other.local").rr(1, {10, 0, 0, 9});
    lateA.name(INSTANCE).rr(33, srvData(4070, "tv.local"));
    lateA.name(INSTANCE).rr(16, txtData({"n=Den"}));
    lateA.name("tv.local").rr(1, {10, 0, 0, 7});

    // The label but no SRV: the line ends in a colon, port 0, no name.
    Msg noSrv(2);
    noSrv.name("_amzn-wplay._tcp.local").rr(12, encodedName(INSTANCE));
    noSrv.name("tv.local").rr(1, {10, 1, 2, 3});

    // Nothing of the service type: another service's reply.
    Msg otherService(2);
    otherService.name("x._googlecast._tcp.local").rr(33, srvData(8009, "tv.local"));
    otherService.name("tv.local").rr(1, {10, 1, 2, 3});

    // The service but no A record at all.
    Msg noA(1);
    noA.name(INSTANCE).rr(33, srvData(8009, "tv.local"));
    noA.name("padding.local").rr(16, txtData({std::string(30, 'p')}));
    noA.b[7] = 2;

    // Compressed names: the SRV target and A name point back into earlier names.
    Msg compressed(3);
    const std::size_t instanceAt = compressed.here();
    compressed.name(INSTANCE).rr(33, srvData(7000, "box.local"));
    compressed.pointer(instanceAt).rr(16, txtData({"n=Compressed"}));
    compressed.name("box.local").rr(1, {172, 16, 0, 2});

    struct {
        const char* what;
        const std::vector<std::uint8_t>* bytes;
        bool found;
        const char* display;
        int port;
        const char* name;
    } cases[] = {
        {"receiver answering the SRV question; fn= is not n=", &receiver.b, true,
         "192.168.1.40:8009", 8009, "Kitchen"},
        {"the SRV target's A record, wherever it stands", &lateA.b, true, "10.0.0.7:4070", 4070,
         "Den"},
        {"no SRV", &noSrv.b, true, "10.1.2.3:", 0, ""},
        {"another service", &otherService.b, false, "", 0, ""},
        {"no A record", &noA.b, false, "", 0, ""},
        {"compressed names", &compressed.b, true, "172.16.0.2:7000", 7000, "Compressed"},
    };
    for (const auto& c : cases) {
        const auto got = read(*c.bytes);
        ASSERT_EQ(got.has_value(), c.found) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->displayText, c.display) << c.what;
        EXPECT_EQ(got->port, c.port) << c.what;
        EXPECT_EQ(got->name, c.name) << c.what;
    }
}

TEST(MdnsReply, HostileRepliesAreIgnoredOrReadWithinTheirBytes) {
    // A pointer loop in the answer's name.
    Msg loop(1);
    loop.b.resize(60, 0);
    loop.pointer(loop.here());  // points at itself
    loop.rr(1, {1, 2, 3, 4});
    EXPECT_FALSE(read(loop.b));

    // A forward pointer (to later bytes) is refused too.
    Msg forward(1);
    forward.b.resize(60, 0);
    forward.pointer(forward.here() + 20).rr(1, {1, 2, 3, 4});
    EXPECT_FALSE(read(forward.b));

    // Counts far beyond the records present.
    Msg counts(0xFFFF, 0xFFFF, 0xFFFF);
    counts.name("a.local").rr(1, {1, 2, 3, 4});
    counts.b.resize(80, 0);
    EXPECT_FALSE(read(counts.b));

    // A record whose data length runs past the end: the records before it still count.
    Msg cut(3);
    cut.name(INSTANCE).rr(33, srvData(9000, "tv.local"));
    cut.name("tv.local").rr(1, {10, 9, 8, 7});
    cut.name(INSTANCE).u16(16).u16(1).raw({0, 0, 0, 1}).u16(500).raw({3, 'n', '=', 'x'});
    const auto got = read(cut.b);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->displayText, "10.9.8.7:9000");
    EXPECT_EQ(got->name, "");

    // TXT entries whose lengths overrun the record, and a name entry shorter than "n=".
    Msg txt(3);
    txt.name(INSTANCE).rr(33, srvData(9000, "tv.local"));
    txt.name("tv.local").rr(1, {10, 9, 8, 7});
    txt.name(INSTANCE).rr(16, {1, 'n', 200, 'n', '=', 'a'});
    ASSERT_TRUE(read(txt.b));
    EXPECT_EQ(read(txt.b)->name, "");

    // 50 bytes or fewer: ignored whatever they hold.
    Msg small(1);
    small.name("a._amzn-wplay._tcp.local").rr(1, {1, 2, 3, 4});
    ASSERT_LE(small.b.size(), 50u + 10u);
    EXPECT_FALSE(readMdnsReply(small.b.data(), std::min<std::size_t>(small.b.size(), 50)));
}

TEST(MdnsReply, RandomlyDamagedRepliesNeverReadOutsideTheirBytes) {
    // Under the address sanitizer this catches any read past n; the reply copies are sized
    // exactly.
    const auto original = asBytes(readFixture("mdns/standard-responder.bin"));
    ASSERT_FALSE(original.empty());
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> m = original;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
        m.resize(51 + rng() % (m.size() - 50));
        std::vector<std::uint8_t> exact(m.begin(), m.end());
        const auto got = readMdnsReply(exact.data(), exact.size());
        if (got) {
            EXPECT_LE(got->name.size(), 255u);
            EXPECT_LE(got->displayText.size(), 21u);
        }
    }
}
