// CTest label: threads
#include "discovery/address_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "support/fake_http.h"
#include "support/hostile_peers.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nothing answers on these UDP ports.
ProbeOptions quietOptions() {
    // Free UDP ports for SSDP and mDNS mean no search is answered. The 600 ms search window keeps
    // each probe short.
    ProbeOptions o;
    o.ssdpPort = loopback::freePort(true);
    o.mdnsPort = loopback::freePort(true);
    o.searchMs = 600;
    return o;
}

std::string nameOf(const RecordRef& r) {
    // Converts the UTF-16 name to UTF-8 so it can be compared with plain literals. A null record
    // gives an empty string.
    return r ? codepage::fromUtf16(r->friendlyName(), codepage::CodePage::Utf8) : std::string();
}

// A renderer that answers a unicast M-SEARCH on loopback, naming its description's place.
class UnicastSsdpResponder {
  public:
    // Binds to a port the system picks and reads it back, so the test can aim the probe at it. The
    // 50 ms receive time-out lets run() check stop_ that often.
    explicit UnicastSsdpResponder(std::string location) : location_(std::move(location)) {
        socket_ = net::Socket::udp();
        socket_.bind({net::LOOPBACK_ADDRESS, 0});
        socket_.setReceiveTimeout(50);
        net::Endpoint local{};
        socket_.localAddress(&local);
        port_ = local.port;
        thread_ = std::thread([this] { run(); });
    }
    // run() checks stop_ only between receives, so the join may wait up to one receive time-out.
    ~UnicastSsdpResponder() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    // Answers every datagram with the same search response naming location_, and keeps the last
    // request so the test can compare it.
    void run() {
        char buffer[2048];
        while (!stop_) {
            net::Endpoint from{};
            const net::IoResult r = socket_.receiveFrom(buffer, sizeof buffer, &from);
            // Time-outs and errors just loop back to check stop_.
            if (!r.ok()) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.assign(buffer, r.bytes);
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                                      "LOCATION: " + location_ +
                                      "\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\n"
                                      "USN: uuid:1::urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n";
            socket_.sendTo(reply.data(), reply.size(), from);
        }
    }
    // networking_ is declared before socket_, so it is set up before the socket and torn down
    // after it.
    net::NetworkingScope networking_;
    std::string location_;
    net::Socket socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace

TEST(AddressQuery, ReadsWhatAUserTypes) {
    using K = AddressQuery::Kind;
    struct Case {
        const char* text;
        K kind;
        const char* ip;
        int port;
        const char* path;
    } cases[] = {
        {"192.168.1.5", K::Ip, "192.168.1.5", 0, ""},
        {"  192.168.1.5\r\n", K::Ip, "192.168.1.5", 0, ""},
        {"192.168.1.5:49152", K::IpPort, "192.168.1.5", 49152, ""},
        {"http://192.168.1.5:49152/desc.xml", K::Url, "192.168.1.5", 49152, "/desc.xml"},
        {"HTTP://192.168.1.5/d?x=1", K::Url, "192.168.1.5", 80, "/d?x=1"},
        {"http://192.168.1.5:8080", K::Url, "192.168.1.5", 8080, "/"},
        {"tv.local", K::Invalid, "", 0, ""},
        {"http://tv.local/d.xml", K::Invalid, "", 0, ""},
        {"192.168.1.256", K::Invalid, "", 0, ""},
        {"192.168.1.5:0", K::Invalid, "", 0, ""},
        {"192.168.1.5:65536", K::Invalid, "", 0, ""},
        {"192.168.1.5:", K::Invalid, "", 0, ""},
        {"192.168.1.5:80x", K::Invalid, "", 0, ""},
        {"", K::Invalid, "", 0, ""},
    };
    for (const Case& c : cases) {
        const AddressQuery q = readAddressQuery(c.text);
        EXPECT_EQ(q.kind, c.kind) << c.text;
        // For Invalid the other fields are not checked. Surrounding blanks and CR LF are trimmed
        // first. A URL without a port gets 80, and one without a path gets "/". Host names, port
        // 0, ports above 65535, an empty port and text after the port are all Invalid.
        if (q.kind == K::Invalid) continue;
        EXPECT_EQ(q.ip, c.ip) << c.text;
        EXPECT_EQ(q.port, c.port) << c.text;
        EXPECT_EQ(q.path, c.path) << c.text;
    }
}

TEST(AddressProbe, UnicastSearchByteForByte) {
    EXPECT_EQ(unicastMsearch("192.168.1.5", 1900),
              "M-SEARCH * HTTP/1.1\r\nHOST: 192.168.1.5:1900\r\nMAN: \"ssdp:discover\"\r\nMX:1\r\n"
              "ST:urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n");
}

TEST(AddressProbe, AUrlOrAnAddressAloneFindsTheRenderer) {
    // Its description is at one path; every other path is not found.
    FakeHttpServer web(net::LOOPBACK_ADDRESS, [](const std::string& request) {
        if (request.rfind("GET /any/desc.xml ", 0) == 0 || request.rfind("GET /description.xml ", 0) == 0)
            return hostile::describedAs("Küche TV")(request);
        FakeHttpServer::Reply r;
        r.pieces = {FakeHttpServer::response("no", "", "404 Not Found")};
        r.close = true;
        return r;
    });
    ASSERT_TRUE(web.valid());
    const std::string hostPort = web.hostPort();

    // A description URL: fetched as it is.
    ProbeOptions options = quietOptions();
    // A description URL is fetched as given, and tried lists exactly that one URL.
    ProbeOutcome byUrl = probeAddress(readAddressQuery("http://" + hostPort + "/any/desc.xml"), options);
    ASSERT_EQ(byUrl.records.size(), 1u);
    EXPECT_EQ(nameOf(byUrl.records[0]), "Küche TV");
    EXPECT_EQ(byUrl.records[0]->descriptionPath(), "/any/desc.xml");
    EXPECT_EQ(byUrl.tried, std::vector<std::string>{"http://" + hostPort + "/any/desc.xml"});

    // The address alone: the search answers nothing, the table's place on the renderer's
    // port is found among places where nothing listens.
    options.places = {{static_cast<int>(loopback::freePort(false)), "/description.xml"},
                      {static_cast<int>(web.port()), "/description.xml"},
                      {static_cast<int>(loopback::freePort(false)), "/dmr"}};
    const ProbeOutcome byIp = probeAddress(readAddressQuery("127.0.0.1"), options);
    ASSERT_EQ(byIp.records.size(), 1u);
    EXPECT_EQ(nameOf(byIp.records[0]), "Küche TV");
    EXPECT_EQ(byIp.records[0]->hostPort(), hostPort);
    EXPECT_EQ(byIp.records[0]->kind(), DEVICE_KIND_AVTRANSPORT);
    EXPECT_EQ(byIp.tried.size(), 5u);

    // The address and port: the table's paths on that port.
    options.places = {{1, "/nothing-here"}, {2, "/description.xml"}};
    const ProbeOutcome byPort = probeAddress(readAddressQuery(hostPort), options);
    ASSERT_EQ(byPort.records.size(), 1u);
    EXPECT_EQ(byPort.records[0]->descriptionPath(), "/description.xml");
    EXPECT_EQ(byPort.tried.back(), "http://" + hostPort + "/description.xml");
}

TEST(AddressProbe, AnAddressThatAnswersTheSearchIsDescribedFromItsAnswer) {
    FakeHttpServer web(net::LOOPBACK_ADDRESS, hostile::describedAs("Salon"));
    ASSERT_TRUE(web.valid());
    UnicastSsdpResponder ssdp("http://" + web.hostPort() + "/somewhere/dd.xml");
    ProbeOptions options = quietOptions();
    options.ssdpPort = ssdp.port();
    // With an empty table, the record can come only from the LOCATION in the unicast search
    // answer.
    options.places = {};  // only the search can find it
    const ProbeOutcome out = probeAddress(readAddressQuery("127.0.0.1"), options);
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(nameOf(out.records[0]), "Salon");
    EXPECT_EQ(out.records[0]->descriptionPath(), "/somewhere/dd.xml");
    // The responder must have received exactly the unicast M-SEARCH built for the address and its
    // port.
    EXPECT_EQ(ssdp.received(), unicastMsearch("127.0.0.1", ssdp.port()));
}

TEST(AddressProbe, NothingThereEndsInTimeNamingWhatWasTried) {
    ProbeOptions options;  // the real bounds and table
    options.ssdpPort = loopback::freePort(true);
    options.mdnsPort = loopback::freePort(true);
    // With the real bounds and table, each input form must give up within 4800 ms with no record,
    // yet still report what it tried.
    for (const char* text : {"127.0.0.1", "127.0.0.1:1", "http://127.0.0.1:1/d.xml"}) {
        const auto started = Clock::now();
        const ProbeOutcome out = probeAddress(readAddressQuery(text), options);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4800)) << text;
        EXPECT_TRUE(out.records.empty()) << text;
        EXPECT_FALSE(out.tried.empty()) << text;
    }
    // A web server that is no renderer (no AVTransport control) is not taken for one.
    FakeHttpServer web(net::LOOPBACK_ADDRESS, [](const std::string&) {
        FakeHttpServer::Reply r;
        r.pieces = {FakeHttpServer::response("<html>router login</html>")};
        r.close = true;
        return r;
    });
    // Even when the URL answers, a reply that is no renderer description yields no record.
    EXPECT_TRUE(probeAddress(readAddressQuery("http://" + web.hostPort() + "/"), options).records.empty());
}
