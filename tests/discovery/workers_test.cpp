// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/search.h"
#include "discovery/description_worker.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "platform/icon.h"
#include "support/fake_http.h"
#include "support/fixtures.h"
#include "support/loopback.h"
#include "ui/memory_ui.h"

// The workers over real loopback sockets, with fake peers. They run natively and under Wine;
// the tests in two network namespaces (real multicast, real renderer) are in
// namespace_posix_test.cpp.

using namespace net;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start) {
    // steady_clock is used so a change to the wall clock during a test cannot distort the
    // durations that the tests bound.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Short windows, everything on loopback: nothing leaves this machine.
DiscoveryOptions loopbackOptions() {
    DiscoveryOptions o;
    o.searchWindowMs = 1200;
    o.listenWindowMs = 1200;
    o.mdnsWindowMs = 1200;
    o.receiveTimeoutMs = 100;
    // The targets and ports the fakes bind below (ssdpTarget, ssdpListenPort, mdnsTarget) are read
    // from the options only after this call has set them.
    loopback::routeToLoopback(o);
    o.connectTimeoutMs = 1000;
    o.httpReceiveTimeoutMs = 500;
    // The dead-renderer test bounds each attempt by connectTimeoutMs + httpResponseTimeMs + 1000,
    // that is 3500 ms with these values.
    o.httpResponseTimeMs = 1500;
    return o;
}

std::string pngIcon() {
    return readTestData("common/icon16.png");
}

// The ConnectionManager controlURL "cm/control" has no leading slash, while the description tests
// expect "/cm/control" on the record, so it must be made absolute. Only withIcon adds an iconList,
// and its single PNG at /icon.png is what isIconRequest recognises.
std::string descriptionDocument(const std::string& name, bool withIcon,
                                const std::string& control = "/upnp/control/rendertransport1") {
    std::string d =
        "<?xml version=\"1.0\"?>\n<root><device><friendlyName>" + name + "</friendlyName>";
    if (withIcon)
        d += "<iconList><icon><mimetype>image/png</mimetype><url>/icon.png</url></icon></iconList>";
    d += "<serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</"
         "serviceType>"
         "<controlURL>" +
         control +
         "</controlURL></service><service><serviceType>urn:schemas-upnp-org:service:"
         "ConnectionManager:2</serviceType><controlURL>cm/control</controlURL></service>"
         "</serviceList></device></root>";
    return d;
}

bool isIconRequest(const std::string& request) {
    // rfind with position 0 can only match at the start, so this is a prefix test; the trailing
    // space in the pattern keeps longer paths from matching.
    return request.rfind("GET /icon.png ", 0) == 0;
}

void expectIconBytes(DeviceRecord* record, const std::string& expected) {
    // An ASSERT in a void helper returns only from the helper, so a missing icon fails the test
    // without stopping the caller.
    ASSERT_TRUE(record->hasIcon());
    record->withIcon([&](IconHandle icon) {
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        // Windows keeps only the icon handle; elsewhere the image bytes are kept and compared.
        if (iconImageBytes(icon, &bytes, &size)) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), expected);
        }
    });
}

// A fake SSDP peer on loopback: waits for the search and answers with the given datagrams.
class FakeSsdpResponder {
  public:
    // The thread waits up to 3000 ms for a single datagram, keeps it as the search it heard, then
    // sends every reply in order to the sender's endpoint; any later datagram is never read.
    FakeSsdpResponder(const Endpoint& at, std::vector<std::string> replies) {
        socket_ = Socket::udp();
        ok_ = socket_.bind(at) == NetError::None;
        // replies is captured by value so the thread owns its copy after the constructor returns.
        thread_ = std::thread([this, replies] {
            char buffer[2048];
            Endpoint from;
            if (socket_.waitReadable(3000) != NetError::None) return;
            IoResult r = socket_.receiveFrom(buffer, sizeof buffer, &from);
            if (!r.ok()) return;
            search_.assign(buffer, r.bytes);
            for (const auto& reply : replies) socket_.sendTo(reply.data(), reply.size(), from);
        });
    }
    // The thread uses socket_ and search_, so it is joined here, before those members are
    // destroyed; its wait is bounded by the 3000 ms timeout even if no search arrives.
    ~FakeSsdpResponder() { thread_.join(); }
    bool ok() const { return ok_; }
    // What arrived (read after the workers have ended).
    const std::string& search() const { return search_; }

  private:
    // Declared first so networking is set up before socket_ is made and is torn down only after
    // socket_ is closed.
    NetworkingScope scope_;
    Socket socket_;
    bool ok_ = false;
    std::string search_;
    std::thread thread_;
};

// Shaped like the captured reply: OPT, with its own http URL, follows LOCATION, and the ST names
// AVTransport.
std::string ssdpReply(const std::string& hostPort, const std::string& path = "/description.xml") {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\nLOCATION: http://" + hostPort +
           path +
           "\r\nOPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
           "ST: urn:schemas-upnp-org:service:AVTransport:1\r\nUSN: uuid:x::urn:schemas-upnp-org:"
           "service:AVTransport:1\r\n\r\n";
}

}  // namespace

TEST(SsdpSearchWorker, ListsARendererOnceWithItsDescriptionAndIconAndGivesSearchBack) {
    const std::string icon = pngIcon();
    ASSERT_FALSE(icon.empty());
    FakeHttpServer renderer(LOOPBACK_ADDRESS, [&](const std::string& request) {
        FakeHttpServer::Reply r;
        if (isIconRequest(request)) {
            r.pieces = {FakeHttpServer::response(icon, "Content-Type: image/png\r\n")};
        } else {
            r.pieces = {FakeHttpServer::response(descriptionDocument("Kitchen TV", true))};
        }
        return r;
    });
    ASSERT_TRUE(renderer.valid());
    DiscoveryOptions options = loopbackOptions();
    const std::string reply = ssdpReply(renderer.hostPort());
    // The same renderer twice, another service, and a datagram larger than the buffer.
    const std::string other =
        "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:ContentDirectory:1\r\nLOCATION: "
        "http://127.0.0.1:1/x.xml\r\n\r\n";
    // The flood names AVTransport, so the service check alone does not reject it; it has no
    // LOCATION and is larger than the buffer named in the comment above.
    const std::string flood = "AVTransport " + std::string(3000, 'h');
    // The responder sends three copies of the same reply, and the device must still be listed only
    // once.
    FakeSsdpResponder responder(options.ssdpTarget, {reply, reply, other, flood, reply});
    ASSERT_TRUE(responder.ok());

    ui::MemoryUi ui;
    WorkerGroup group;
    const auto start = Clock::now();
    startSearch(ui, group, options);
    // Checked right after startSearch returns, so the search control is already off before the
    // workers finish.
    EXPECT_FALSE(ui.searchEnabled());
    group.joinAll();
    // The three windows are 1200 ms each, so 6000 ms only allows for them and the HTTP reads, not
    // for a stuck worker.
    EXPECT_LT(msSince(start), 6000);
    EXPECT_TRUE(ui.searchEnabled());
    EXPECT_EQ(responder.search(), std::string(MSEARCH_REQUEST));

    // A device line is the host:port, two spaces, then the friendly name from the description.
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{renderer.hostPort() + "  Kitchen TV"});
    RecordRef record = ui.deviceRecord(0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind(), DEVICE_KIND_AVTRANSPORT);
    EXPECT_EQ(record->descriptionPath(), "/description.xml");
    EXPECT_EQ(record->ipAddress(), "127.0.0.1");
    EXPECT_EQ(record->port(), renderer.port());
    EXPECT_EQ(record->controlPath(), "/upnp/control/rendertransport1");
    EXPECT_EQ(record->friendlyName(), u"Kitchen TV");
    expectIconBytes(record.get(), icon);

    // The server keeps the connection: the icon came over the same one.
    const auto requests = renderer.requests();
    // The description request carries a Content-Type and the icon request does not; both send
    // Content-Length: 0.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, "GET /description.xml HTTP/1.1\r\nHost: " + renderer.hostPort() +
                                       "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                                       "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(requests[1].request, "GET /icon.png HTTP/1.1\r\nHost: " + renderer.hostPort() +
                                       "\r\nContent-Length: 0\r\n\r\n");
    // Connection index 0 for the icon request means it reused the connection the description came
    // over.
    EXPECT_EQ(requests[1].connection, 0);
    EXPECT_TRUE(ui.messages().empty());
}

// In the first case the library does not start; in the second it starts, but openUdp returns an
// empty Socket, which the worker must report as a failed socket.
TEST(SsdpSearchWorker, StartUpFailuresShowTheirBoxAndStillGiveSearchBack) {
    struct {
        const char* text;
        bool libraryStarts;
    } cases[] = {{"WSAStartup Failed!", false}, {"Socket creation failed!", true}};
    for (const auto& c : cases) {
        ui::MemoryUi ui;
        WorkerGroup group;
        DiscoveryOptions options = loopbackOptions();
        int starts = 0, stops = 0;
        // The && only counts a start that succeeds, so starts == stops checks that every
        // successful start is stopped and a failed one is not; in the first case both must stay 0.
        options.hooks.startLibrary = [&] { return c.libraryStarts && ++starts > 0; };
        options.hooks.stopLibrary = [&] { ++stops; };
        options.hooks.openUdp = [] { return Socket(); };
        // Search is turned off as startSearch would leave it, so searchEnabled being true
        // afterwards shows the worker turned it back on despite the failure.
        ui.enableSearch(false);
        // Run on the test thread itself; joinAll then waits for anything the worker started.
        ssdpSearchWorker(ui, group, options);
        group.joinAll();
        const auto boxes = ui.messages();
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0].text, c.text);
        // The failure box has no caption and no owner window.
        EXPECT_FALSE(boxes[0].caption.has_value());
        EXPECT_EQ(boxes[0].owner, ui::Owner::None);
        EXPECT_TRUE(ui.searchEnabled()) << c.text;
        EXPECT_EQ(starts, stops) << c.text;  // every start it took is given back
    }
}

TEST(SsdpListenWorker, HearsAnnouncementsAndEndsOnTimeOnAQuietNetwork) {
    FakeHttpServer renderer(LOOPBACK_ADDRESS, [](const std::string&) {
        FakeHttpServer::Reply r;
        r.pieces = {FakeHttpServer::response(descriptionDocument("Den", false))};
        return r;
    });
    DiscoveryOptions options = loopbackOptions();
    // The five announcements all arrive within about 250 ms, so the rest of the 800 ms window is a
    // quiet network the worker must sit out and then leave.
    options.listenWindowMs = 800;
    ui::MemoryUi ui;
    WorkerGroup group;
    const auto start = Clock::now();
    // The worker needs the group, so it is started through it instead of being called directly.
    group.start([&] { ssdpListenWorker(ui, group, options); });

    const std::string notify =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: "
        "urn:schemas-upnp-org:service:AVTransport:1\r\nNTS: ssdp:alive\r\n"
        "LOCATION: http://" +
        renderer.hostPort() + "/dd.xml\r\n\r\n";
    {
        // Declared before the socket so networking outlives it; the block closes both before
        // joinAll.
        NetworkingScope scope;
        Socket sender = Socket::udp();
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sender.sendTo(notify.data(), notify.size(), {LOOPBACK_ADDRESS, options.ssdpListenPort});
        }
    }
    group.joinAll();
    const long long took = msSince(start);
    // The lower bound leaves 50 ms for timer jitter while still showing the worker kept listening
    // for its window; the upper bound allows 2000 ms for the description fetch.
    EXPECT_GE(took, 750);
    EXPECT_LT(took, 800 + 2000);
    // Five identical announcements still give one listed device.
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{renderer.hostPort() + "  Den"});
    EXPECT_EQ(ui.deviceRecord(0)->descriptionPath(), "/dd.xml");
    EXPECT_EQ(ui.deviceRecord(0)->friendlyName(), u"Den");
}

// Each row is one way a server may answer: the name and icon the record must end up with, how many
// TCP connections the server accepted (two when it closes after each reply, one when the
// connection is reused), and how many requests it saw.
TEST(DescribeRendererWorker, ServerBehavioursTable) {
    const std::string icon = pngIcon();
    const std::string doc = descriptionDocument("Living Room", true);
    // A description past 5000 bytes, as many TVs send, with the fields near its end.
    const std::string bigDoc = "<?xml version=\"1.0\"?><root>" + std::string(18000, ' ') +
                               descriptionDocument("Big TV", true).substr(22);
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Frames one chunk as its length in hex, CRLF, the data and CRLF; a 100-byte piece becomes
    // "64\r\n" + data + "\r\n".
    auto chunk = [](const std::string& s) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", s.size());
        return std::string(size) + s + "\r\n";
    };

    struct Case {
        const char* what;
        std::function<FakeHttpServer::Reply(const std::string&)> handler;
        const char16_t* name;
        bool icon;
        int connections;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"libupnp: CONNECTION: close after the description, icon on a new connection",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             r.close = true;
             r.pieces = {isIconRequest(req)
                             ? FakeHttpServer::response(icon, "CONNECTION: close\r\n")
                             : FakeHttpServer::response(doc, "CONNECTION: close\r\n")};
             return r;
         },
         u"Living Room", true, 2, 2},
        {"server closes without saying so",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             r.close = true;
             r.pieces = {FakeHttpServer::response(isIconRequest(req) ? icon : doc)};
             return r;
         },
         u"Living Room", true, 2, 2},
        {"head and document in two sends",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             const std::string whole = FakeHttpServer::response(isIconRequest(req) ? icon : doc);
             // + 4 splits right after the blank line, so the headers arrive 150 ms before the
             // body.
             const std::size_t head = whole.find("\r\n\r\n") + 4;
             r.pieces = {whole.substr(0, head), whole.substr(head)};
             r.pauseMs = 150;
             return r;
         },
         u"Living Room", true, 1, 2},
        {"description of 18 KB in many pieces",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             const std::string whole = FakeHttpServer::response(isIconRequest(req) ? icon : bigDoc);
             for (std::size_t i = 0; i < whole.size(); i += 3000)
                 r.pieces.push_back(whole.substr(i, 3000));
             r.pauseMs = 10;
             return r;
         },
         u"Big TV", true, 1, 2},
        {"chunked description, icon head split inside its blank line",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             if (isIconRequest(req)) {
                 const std::string whole = FakeHttpServer::response(icon);
                 // + 2 splits between the two CRLFs of the blank line, so neither piece holds
                 // "\r\n\r\n" by itself and the end of the headers is only seen across two
                 // receives.
                 const std::size_t split = whole.find("\r\n\r\n") + 2;
                 r.pieces = {whole.substr(0, split), whole.substr(split)};
                 r.pauseMs = 100;
             } else {
                 r.pieces = {chunkedHead + chunk(doc.substr(0, 100)) + chunk(doc.substr(100)) +
                             "0\r\n\r\n"};
             }
             return r;
         },
         u"Living Room", true, 1, 2},
        {"chunked description whose last line break comes a moment later",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             if (isIconRequest(req)) {
                 r.pieces = {FakeHttpServer::response(icon)};
             } else {
                 // The chunked body's closing line break comes 100 ms after the zero-length chunk,
                 // and the description must still be read whole.
                 r.pieces = {chunkedHead + chunk(doc) + "0\r\n", "\r\n"};
                 r.pauseMs = 100;
             }
             return r;
         },
         u"Living Room", true, 1, 2},
        {"icon answered with an error page",
         [&](const std::string& req) {
             FakeHttpServer::Reply r;
             // An error answer for the icon leaves the record without one; the connection is still
             // reused, so one connection serves two requests.
             r.pieces = {isIconRequest(req)
                             ? FakeHttpServer::response("<html>gone</html>", "", "404 Not Found")
                             : FakeHttpServer::response(doc)};
             return r;
         },
         u"Living Room", false, 1, 2},
        {"no icon in the description: one request",
         [&](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces = {FakeHttpServer::response(descriptionDocument("Plain", false))};
             return r;
         },
         u"Plain", false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer server(LOOPBACK_ADDRESS, c.handler);
        ASSERT_TRUE(server.valid());
        RecordRef record = RecordRef::adopt(DeviceRecord::create());
        // The record starts with what an SSDP reply supplies, a host:port and a description path,
        // as the search worker would pass it on.
        record->setHostPort(server.hostPort());
        record->setDescriptionPath("/description.xml");
        ui::MemoryUi ui;
        DiscoveryOptions options = loopbackOptions();
        // Told once the record is whole, its icon included.
        int described = 0;
        bool iconBefore = false;
        // Counts the calls and notes whether the icon is present at that moment, so the test shows
        // the callback fires once and only after the icon is attached.
        options.described = [&](const RecordRef& r) {
            ++described;
            iconBefore = r->hasIcon();
        };
        describeRendererWorker(record, ui, options);
        EXPECT_EQ(described, 1);
        EXPECT_EQ(iconBefore, c.icon);
        EXPECT_EQ(record->connectionManagerPath(), "/cm/control");
        EXPECT_EQ(record->connectionManagerHostPort(), server.hostPort());
        EXPECT_EQ(record->ipAddress(), "127.0.0.1");
        EXPECT_EQ(record->port(), server.port());
        EXPECT_EQ(record->controlPath(), "/upnp/control/rendertransport1");
        EXPECT_EQ(record->friendlyName(), c.name);
        if (c.icon) {
            expectIconBytes(record.get(), icon);
        } else {
            EXPECT_FALSE(record->hasIcon());
        }
        // Stopped before the counts are read so every connection and request the worker made has
        // been recorded.
        server.stop();
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

TEST(DescribeRendererWorker, DeadOrSilentRendererCostsSecondsNotForever) {
    // Silent: accepts and reads the request, never answers.
    FakeHttpServer silent(LOOPBACK_ADDRESS, [](const std::string&) {
        FakeHttpServer::Reply r;
        r.silent = true;
        return r;
    });
    // Refused: a port nobody listens on.
    const std::uint16_t closedPort = loopback::freePort(false);
    DiscoveryOptions options = loopbackOptions();
    int described = 0;
    options.described = [&](const RecordRef&) { ++described; };
    // A server that reads but never answers, a refused port, and a .local name; each must give up
    // within the bound below.
    for (const std::string& hostPort :
         {silent.hostPort(), "127.0.0.1:" + std::to_string(closedPort),
          std::string("tv.local:80")}) {
        SCOPED_TRACE(hostPort);
        RecordRef record = RecordRef::adopt(DeviceRecord::create());
        record->setHostPort(hostPort);
        record->setDescriptionPath("/d.xml");
        const auto start = Clock::now();
        ui::MemoryUi ui;
        describeRendererWorker(record, ui, options);
        EXPECT_LT(msSince(start), options.connectTimeoutMs + options.httpResponseTimeMs + 1000);
        // Address and port come from hostPort alone; nothing else is filled.
        EXPECT_EQ(record->ipAddress(), hostPort.substr(0, hostPort.find(':')));
        EXPECT_NE(record->port(), 0);
        EXPECT_EQ(record->controlPath(), "");
        EXPECT_EQ(record->friendlyName(), u"");
        EXPECT_FALSE(record->hasIcon());
    }
    // Nothing was described, so nobody is asked anything.
    EXPECT_EQ(described, 0);
}

TEST(MdnsSearchWorker, SendsBothQueriesAndListsEachReceiverOnce) {
    DiscoveryOptions options = loopbackOptions();
    const auto standard = readFixture("mdns/standard-responder.bin");
    const auto aaaa = readFixture("mdns/standard-responder-aaaa-holds-0004.bin");
    const auto own = readFixture("mdns/own-query-looped-back.bin");
    ASSERT_FALSE(standard.empty());

    ui::MemoryUi ui;
    WorkerGroup group;
    std::vector<std::string> queries;
    NetworkingScope scope;
    Socket responder = Socket::udp();
    // The responder sits where the worker sends its queries, and replies go to the endpoint each
    // query came from.
    ASSERT_EQ(responder.bind(options.mdnsTarget), NetError::None);
    const auto start = Clock::now();
    group.start([&] { mdnsSearchWorker(ui, options); });
    Endpoint from{};
    char buffer[512];
    // The loop stops early if a wait times out; the size check on queries then reports the missing
    // query.
    for (int i = 0; i < 2 && responder.waitReadable(3000) == NetError::None; ++i) {
        IoResult r = responder.receiveFrom(buffer, sizeof buffer, &from);
        ASSERT_TRUE(r.ok());
        queries.emplace_back(buffer, r.bytes);
    }
    // Our own query looped back, the same receiver three times, a hostile short datagram.
    for (const std::string* d : {&own, &standard, &aaaa, &standard}) {
        responder.sendTo(d->data(), d->size(), from);
    }
    responder.sendTo("\xff\xff\xff", 3, from);
    group.joinAll();
    EXPECT_LT(msSince(start), options.mdnsWindowMs + 2000);

    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0], std::string(MDNS_QUERY.begin(), MDNS_QUERY.end()));
    EXPECT_EQ(queries[1], std::string(MDNS_PTR_QUERY.begin(), MDNS_PTR_QUERY.end()));
    // Queries go out from the port the worker listens on, which is why replies sent back to from
    // reach it.
    EXPECT_EQ(from.port, options.mdnsListenPort);

    // The own query, the short datagram and the repeats add no lines: the two different responder
    // fixtures still give one receiver.
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{"10.77.0.1:53725  Living room TV stick"});
    RecordRef r = ui.deviceRecord(0);
    EXPECT_EQ(r->kind(), DEVICE_KIND_WHISPERPLAY);
    EXPECT_EQ(r->hostPort(), "10.77.0.1:53725");
    EXPECT_EQ(r->ipAddress(), "10.77.0.1");
    EXPECT_EQ(r->port(), 53725);
    EXPECT_EQ(r->friendlyName(), u"Living room TV stick");
    EXPECT_EQ(r->descriptionPath(), "");
    EXPECT_EQ(r->controlPath(), "");
    EXPECT_FALSE(r->hasIcon());
}

// A caller that knows what it looks for (one renderer's address) ends the windows as soon as
// it is listed; the renderer's description is still read whole before the search returns.
TEST(Discovery, EndsEarlyOnceEnoughIsFound) {
    // The renderer serves its description without an icon, so a single request completes the
    // record.
    FakeHttpServer renderer(LOOPBACK_ADDRESS, [&](const std::string&) {
        FakeHttpServer::Reply r;
        r.pieces = {FakeHttpServer::response(descriptionDocument("Kitchen TV", false))};
        return r;
    });
    ASSERT_TRUE(renderer.valid());
    DiscoveryOptions options = loopbackOptions();
    // With 30 s windows only the enough check can end the search well inside the 10 s bound below.
    options.searchWindowMs = options.listenWindowMs = options.mdnsWindowMs = 30000;
    FakeSsdpResponder responder(options.ssdpTarget, {ssdpReply(renderer.hostPort())});
    ASSERT_TRUE(responder.ok());

    ui::MemoryUi ui;
    // Becomes true once any device is listed; the single reply from the fake responder is enough
    // to end every window.
    options.enough = [&ui] { return ui.deviceCount() > 0; };
    WorkerGroup group;
    const auto start = Clock::now();
    startDiscovery(ui, group, options);
    group.joinAll();
    EXPECT_LT(msSince(start), 10000) << "the 30 s windows ran on";
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{renderer.hostPort() + "  Kitchen TV"});
    EXPECT_TRUE(ui.searchEnabled());
}
