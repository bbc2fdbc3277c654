#include "support/hostile_peers.h"

#include <chrono>
#include <random>

#include "support/fixtures.h"
#include "support/loopback.h"

namespace hostile {

using Clock = std::chrono::steady_clock;

DiscoveryOptions loopbackDiscovery() {
    DiscoveryOptions o;
    o.searchWindowMs = 1500;
    o.listenWindowMs = 300;
    o.mdnsWindowMs = 300;
    o.receiveTimeoutMs = 100;
    o.queryRepeats = 1;
    loopback::routeToLoopback(o);
    o.connectTimeoutMs = 1000;
    o.httpReceiveTimeoutMs = 500;
    o.httpResponseTimeMs = 2000;
    return o;
}

std::string ssdpReply(const std::string& hostPort, const std::string& path) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\nLOCATION: http://" + hostPort +
           path + "\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\nUSN: "
           "uuid:x::urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n";
}

std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

SearchPeer::SearchPeer(const net::Endpoint& at, Answer answer) {
    socket_ = net::Socket::udp();
    ok_ = socket_.bind(at) == net::NetError::None;
    thread_ = std::thread([this, answer] {
        char buffer[2048];
        net::Endpoint from;
        if (socket_.waitReadable(3000) != net::NetError::None) return;
        if (!socket_.receiveFrom(buffer, sizeof buffer, &from).ok()) return;
        answer(socket_, from);
    });
}

SearchPeer::~SearchPeer() {
    join();
}

void SearchPeer::join() {
    if (thread_.joinable()) thread_.join();
}

void sendAll(net::Socket& socket, const net::Endpoint& to, const std::vector<std::string>& datagrams,
             int every, int pauseMs) {
    int sent = 0;
    for (const std::string& d : datagrams) {
        socket.sendTo(d.data(), d.size(), to);
        if (++sent % every == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

std::vector<std::string> ssdpReplies(const std::vector<std::string>& hostPorts) {
    std::vector<std::string> out;
    for (const std::string& hp : hostPorts) out.push_back(ssdpReply(hp));
    return out;
}

std::vector<std::string> madeUpRendererReplies(int count, std::uint16_t port) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(ssdpReply("127.0.1." + std::to_string(i) + ":" + std::to_string(port)));
    return out;
}

FakeHttpServer::Handler silent() {
    return [](const std::string&) {
        FakeHttpServer::Reply r;
        r.silent = true;
        return r;
    };
}

std::vector<Renderer> renderers() {
    const std::string description =
        "<root><friendlyName>Half</friendlyName><serviceType>urn:schemas-upnp-org:service:"
        "AVTransport:1</serviceType><controlURL>/ctl</controlURL>";
    return {
        {"accepts and never answers", silent()},
        {"answers 10 MB of garbage",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             for (unsigned i = 0; i < 10; ++i) r.pieces.push_back(garbage(1024 * 1024, i));
             r.close = true;
             return r;
         }},
        {"closes in the middle of the description",
         [description](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + description};
             r.close = true;
             return r;
         }},
        {"a description that never ends",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<root>");
             for (int i = 0; i < 2000; ++i) r.pieces.push_back(std::string(1024, ' '));
             r.pauseMs = 10;
             return r;
         }},
        {"a chunk that never comes",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces = {
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "ffffffffffffffff\r\n<root>"};
             return r;
         }},
        {"a 10 MB icon with a good description",
         [](const std::string& request) {
             FakeHttpServer::Reply r;
             if (request.rfind("GET /icon.png ", 0) == 0) {
                 r.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n");
                 for (unsigned i = 0; i < 10; ++i) r.pieces.push_back(garbage(1024 * 1024, i));
             } else {
                 r.pieces = {FakeHttpServer::response(
                     "<root><friendlyName>Big Icon</friendlyName><icon><url>/icon.png</url>"
                     "</icon><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1"
                     "</serviceType><controlURL>/c</controlURL></service></root>")};
             }
             return r;
         }},
    };
}

FakeHttpServer::Handler describedAs(const std::string& friendlyName) {
    return [friendlyName](const std::string&) {
        FakeHttpServer::Reply r;
        r.pieces = {FakeHttpServer::response(
            "<root><friendlyName>" + friendlyName +
            "</friendlyName><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1"
            "</serviceType><controlURL>/c</controlURL></service>")};
        r.close = true;
        return r;
    };
}

RendererFarm startRenderers() {
    RendererFarm farm;
    for (const Renderer& r : renderers()) {
        farm.servers.push_back(std::make_unique<FakeHttpServer>(net::LOOPBACK_ADDRESS, r.handler));
        farm.ok = farm.ok && farm.servers.back()->valid();
        farm.hostPorts.push_back(farm.servers.back()->hostPort());
    }
    farm.hostPorts.push_back("127.0.0.2:" + std::to_string(loopback::freePort(false)));
    return farm;
}

int ssdpFlood(net::Socket& socket, const net::Endpoint& to, const std::string& real, int ms,
              long long* elapsedMs) {
    const std::string other =
        "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:9/d.xml\r\nST: "
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
    const std::string noUrl = "NOTIFY * HTTP/1.1\r\nNT: AVTransport\r\n\r\n";
    const std::string longHost =
        "AVTransport\r\nLOCATION: http://" + std::string(900, '7') + "/d.xml\r\n\r\n";
    const std::string junk = garbage(1024, 5);
    const std::string* kinds[] = {&other, &noUrl, &longHost, &junk, &real};
    const auto start = Clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    int sent = 0;
    int i = 0;
    // In bursts of 50 with a short pause.
    while (elapsed() < ms) {
        for (int b = 0; b < 50; ++b, ++i) {
            const std::string& d = *kinds[i % 5];
            if (socket.sendTo(d.data(), d.size(), to).ok()) ++sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *elapsedMs = elapsed();
    return sent;
}

const char* const kMdnsCaptures[3] = {
    "mdns/standard-responder.bin",
    "mdns/standard-responder-aaaa-holds-0004.bin",
    "mdns/standard-responder-nsec-after-a.bin",
};

std::vector<std::string> cutsAndCounts(const std::string& reply) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < reply.size(); ++n) out.push_back(reply.substr(0, n));
    std::string counts = reply;
    for (std::size_t i = 4; i < 12 && i < counts.size(); ++i) counts[i] = '\xff';
    out.push_back(counts);
    return out;
}

std::string wholeMdnsReply() {
    return readFixture(kMdnsCaptures[1]);
}

std::vector<std::string> damagedThenWholeMdnsReplies() {
    std::vector<std::string> out = damagedMdnsReplies();
    out.push_back(wholeMdnsReply());
    return out;
}

std::vector<std::string> damagedMdnsReplies() {
    const std::size_t whole = wholeMdnsReply().size();
    std::vector<std::string> out;
    for (const char* capture : kMdnsCaptures) {
        for (std::string& v : cutsAndCounts(readFixture(capture))) {
            if (v.size() != whole) out.push_back(std::move(v));
        }
    }
    return out;
}

}  // namespace hostile
