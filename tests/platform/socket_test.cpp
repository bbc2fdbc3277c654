// CTest label: threads
#include "platform/socket.h"

#include "common/ipv4.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace net;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SocketTest : public ::testing::Test {
  protected:
    NetworkingScope scope_;
    void SetUp() override { ASSERT_TRUE(scope_.ok()); }

    // A listener on a free loopback port.
    Socket listener(Endpoint* at, int backlog = 16) {
        Socket s = Socket::tcp();
        EXPECT_TRUE(s.valid());
        EXPECT_EQ(s.bind({LOOPBACK_ADDRESS, 0}), NetError::None);
        EXPECT_EQ(s.listen(backlog), NetError::None);
        EXPECT_EQ(s.localAddress(at), NetError::None);
        return s;
    }

    // A connected pair over loopback.
    void connectedPair(Socket* client, Socket* server) {
        Endpoint at;
        Socket l = listener(&at);
        *client = Socket::tcp();
        ASSERT_EQ(client->connect(at, 2000), NetError::None);
        ASSERT_EQ(l.waitReadable(2000), NetError::None);
        ASSERT_EQ(l.accept(server), NetError::None);
    }
};

}  // namespace

TEST(Ipv4Text, EndpointsAreTheAddressAndThePort) {
    EXPECT_EQ(loopback::formatEndpoint({0xc0a84d02, 49494}), "192.168.77.2:49494");
}

TEST(Networking, StartsAreCountedSoOneStopNeverEndsTheLibraryForAnother) {
    NetworkingScope outer;
    ASSERT_TRUE(outer.ok());
    const int base = networkingUsers();
    Socket kept = Socket::udp();
    ASSERT_TRUE(kept.valid());
    ASSERT_EQ(kept.bind({LOOPBACK_ADDRESS, 0}), NetError::None);

    // Many workers start and stop the library at once, as discovery's workers do.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                NetworkingScope s;
                Socket u = Socket::udp();
                EXPECT_TRUE(u.valid());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(networkingUsers(), base);

    // The socket made under the outer start still works after all the others stopped.
    Endpoint at;
    ASSERT_EQ(kept.localAddress(&at), NetError::None);
    Socket sender = Socket::udp();
    ASSERT_TRUE(sender.valid());
    ASSERT_TRUE(sender.sendTo("x", 1, at).ok());
    char b[4];
    ASSERT_EQ(kept.waitReadable(2000), NetError::None);
    EXPECT_EQ(kept.receiveFrom(b, sizeof b).bytes, 1u);
}

TEST_F(SocketTest, MovedAndClosedSocketsReportInvalidInsteadOfTouchingAHandle) {
    Socket a = Socket::udp();
    ASSERT_TRUE(a.valid());
    Socket b = std::move(a);
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): checked on purpose
    EXPECT_TRUE(b.valid());
    char c;
    EXPECT_EQ(a.receive(&c, 1).error, NetError::InvalidSocket);
    EXPECT_EQ(a.bind({LOOPBACK_ADDRESS, 0}), NetError::InvalidSocket);
    EXPECT_EQ(a.waitReadable(0), NetError::InvalidSocket);
    b.close();
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(b.sendTo("x", 1, {LOOPBACK_ADDRESS, 9}).error, NetError::InvalidSocket);
}

TEST_F(SocketTest, TcpExchangeAddressesAndOrderlyClose) {
    Endpoint at;
    Socket l = listener(&at);
    EXPECT_EQ(at.address, LOOPBACK_ADDRESS);
    EXPECT_NE(at.port, 0);

    Socket client = Socket::tcp();
    ASSERT_EQ(client.connect(at, 2000), NetError::None);
    Socket server;
    Endpoint peer;
    ASSERT_EQ(l.waitReadable(2000), NetError::None);
    ASSERT_EQ(l.accept(&server, &peer), NetError::None);

    Endpoint clientLocal, serverPeer, serverLocal;
    ASSERT_EQ(client.localAddress(&clientLocal), NetError::None);
    ASSERT_EQ(server.peerAddress(&serverPeer), NetError::None);
    ASSERT_EQ(server.localAddress(&serverLocal), NetError::None);
    EXPECT_EQ(clientLocal.port, peer.port);
    EXPECT_EQ(serverPeer.port, peer.port);
    EXPECT_EQ(serverLocal.port, at.port);
    EXPECT_EQ(formatIpv4(serverLocal.address), "127.0.0.1");

    ASSERT_TRUE(client.sendAll("GET / HTTP/1.1\r\n\r\n").ok());
    ASSERT_EQ(client.shutdownSend(), NetError::None);
    ASSERT_EQ(server.setReceiveTimeout(2000), NetError::None);
    std::string got;
    char buf[7];
    for (int i = 0; i < 100; ++i) {
        IoResult r = server.receive(buf, sizeof buf);
        if (r.error == NetError::Closed) break;
        ASSERT_TRUE(r.ok()) << toString(r.error);
        got.append(buf, r.bytes);
    }
    EXPECT_EQ(got, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(server.receive(buf, sizeof buf).error, NetError::Closed);
}

TEST_F(SocketTest, ConnectToAClosedPortIsRefused) {
    Endpoint at;
    { Socket l = listener(&at); }
    Socket client = Socket::tcp();
    const auto start = Clock::now();
    EXPECT_EQ(client.connect(at, 3000), NetError::ConnectRefused);
    EXPECT_LT(msSince(start), 3000);
    // The connect restores blocking mode; a time-out still reads as a time-out afterwards.
    Socket again = Socket::tcp();
    ASSERT_EQ(again.setNonBlocking(true), NetError::None);
    EXPECT_EQ(again.connect(at, 3000), NetError::ConnectRefused);
}

TEST_F(SocketTest, ReceiveTimeoutEndsABlockingReceive) {
    Socket client, server;
    connectedPair(&client, &server);
    ASSERT_EQ(client.setReceiveTimeout(200), NetError::None);
    char b[16];
    const auto start = Clock::now();
    IoResult r = client.receive(b, sizeof b);
    EXPECT_EQ(r.error, NetError::TimedOut);
    EXPECT_GE(msSince(start), 150);
    EXPECT_LT(msSince(start), 2000);

    Socket u = Socket::udp();
    ASSERT_EQ(u.bind({LOOPBACK_ADDRESS, 0}), NetError::None);
    ASSERT_EQ(u.setReceiveTimeout(200), NetError::None);
    const auto ustart = Clock::now();
    EXPECT_EQ(u.receiveFrom(b, sizeof b).error, NetError::TimedOut);
    EXPECT_LT(msSince(ustart), 2000);
}

TEST_F(SocketTest, WaitsAreBoundedAndReportReadiness) {
    Socket client, server;
    connectedPair(&client, &server);
    const auto start = Clock::now();
    EXPECT_EQ(server.waitReadable(150), NetError::TimedOut);
    EXPECT_GE(msSince(start), 100);
    EXPECT_EQ(client.waitWritable(1000), NetError::None);
    ASSERT_TRUE(client.send("x", 1).ok());
    EXPECT_EQ(server.waitReadable(2000), NetError::None);
    client.close();
    char b[4];
    ASSERT_EQ(server.setReceiveTimeout(2000), NetError::None);
    EXPECT_EQ(server.receive(b, sizeof b).bytes, 1u);
    // The peer's close makes the socket readable, and the receive then reports it.
    EXPECT_EQ(server.waitReadable(2000), NetError::None);
    EXPECT_EQ(server.receive(b, sizeof b).error, NetError::Closed);
}

TEST_F(SocketTest, NonBlockingWriterSeesWouldBlockThenWritableOnceThePeerReads) {
    Socket client, server;
    connectedPair(&client, &server);
    ASSERT_EQ(server.setNonBlocking(true), NetError::None);
    char b[4];
    EXPECT_EQ(server.receive(b, sizeof b).error, NetError::WouldBlock);

    // Fill the path until the kernel refuses more: a server writing in slices hits this.
    std::vector<char> slice(64 * 1024, 'a');
    std::size_t written = 0;
    bool blocked = false;
    for (int i = 0; i < 10000 && !blocked; ++i) {
        IoResult r = server.send(slice.data(), slice.size());
        if (r.error == NetError::WouldBlock) {
            blocked = true;
        } else {
            ASSERT_TRUE(r.ok()) << toString(r.error);
            written += r.bytes;
        }
    }
    ASSERT_TRUE(blocked);
    EXPECT_EQ(server.waitWritable(100), NetError::TimedOut);

    ASSERT_EQ(client.setReceiveTimeout(2000), NetError::None);
    std::size_t drained = 0;
    while (drained < written) {
        IoResult r = client.receive(slice.data(), slice.size());
        ASSERT_TRUE(r.ok()) << toString(r.error);
        drained += r.bytes;
    }
    EXPECT_EQ(server.waitWritable(2000), NetError::None);
}

TEST_F(SocketTest, DatagramsCarryTheSenderAndAreCutToTheBuffer) {
    Socket a = Socket::udp();
    Socket b = Socket::udp();
    ASSERT_EQ(a.bind({LOOPBACK_ADDRESS, 0}), NetError::None);
    ASSERT_EQ(b.bind({LOOPBACK_ADDRESS, 0}), NetError::None);
    Endpoint at, bt;
    ASSERT_EQ(a.localAddress(&at), NetError::None);
    ASSERT_EQ(b.localAddress(&bt), NetError::None);

    const std::string big(3000, 'z');
    ASSERT_EQ(b.sendTo(big.data(), big.size(), at).bytes, big.size());
    ASSERT_TRUE(b.sendTo("hello", 5, at).ok());

    char buf[1024];
    Endpoint from;
    ASSERT_EQ(a.waitReadable(2000), NetError::None);
    IoResult r = a.receiveFrom(buf, sizeof buf, &from);
    ASSERT_TRUE(r.ok()) << toString(r.error);
    EXPECT_EQ(r.bytes, sizeof buf);
    EXPECT_EQ(from.port, bt.port);
    EXPECT_EQ(from.address, LOOPBACK_ADDRESS);
    // The rest of the cut datagram is gone; the next receive gets the next datagram.
    ASSERT_EQ(a.waitReadable(2000), NetError::None);
    r = a.receiveFrom(buf, sizeof buf, &from);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(buf, r.bytes), "hello");
}

TEST_F(SocketTest, AddressReuseLetsListenersShareAPort) {
    Socket first = Socket::udp();
    ASSERT_EQ(first.bind({ANY_ADDRESS, 0}, true), NetError::None);
    Endpoint at;
    ASSERT_EQ(first.localAddress(&at), NetError::None);
    Socket second = Socket::udp();
    EXPECT_EQ(second.bind({ANY_ADDRESS, at.port}, true), NetError::None);
    Socket third = Socket::udp();
    EXPECT_EQ(third.bind({ANY_ADDRESS, at.port}, false), NetError::BindFailed);
}

TEST_F(SocketTest, MulticastOptionsAcceptAGroupAndRejectOtherAddresses) {
    Socket u = Socket::udp();
    ASSERT_EQ(u.bind({ANY_ADDRESS, 0}, true), NetError::None);
    std::uint32_t group = 0;
    ASSERT_TRUE(parseIpv4("239.255.255.250", &group));
    EXPECT_EQ(u.joinMulticast(group, LOOPBACK_ADDRESS), NetError::None);
    EXPECT_EQ(u.joinMulticast(LOOPBACK_ADDRESS, LOOPBACK_ADDRESS), NetError::MulticastJoinFailed);
    EXPECT_EQ(u.setMulticastTtl(2), NetError::None);
    EXPECT_EQ(u.setMulticastLoopback(false), NetError::None);
    EXPECT_EQ(u.setMulticastInterface(LOOPBACK_ADDRESS), NetError::None);
}

TEST_F(SocketTest, ConnectGivesUpAfterItsTimeOut) {
    // A listener whose accept queue is full drops further connection attempts unanswered,
    // which is what a dead host looks like to the connecting side.
    Endpoint at;
    Socket l = listener(&at, 0);
    std::vector<Socket> queued;
    bool timedOut = false;
    for (int i = 0; i < 8 && !timedOut; ++i) {
        Socket c = Socket::tcp();
        const auto start = Clock::now();
        NetError e = c.connect(at, 300);
        if (e == NetError::TimedOut) {
            timedOut = true;
            EXPECT_GE(msSince(start), 250);
            EXPECT_LT(msSince(start), 2000);
        } else {
            ASSERT_EQ(e, NetError::None) << toString(e);
            queued.push_back(std::move(c));
        }
    }
    EXPECT_TRUE(timedOut);
}
