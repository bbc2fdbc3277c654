#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/options.h"
#include "platform/socket.h"
#include "support/fake_http.h"

// Peers that misbehave, over loopback: the renderers, SSDP and mDNS answers that the hostile
// discovery tests replay against the workers alone and against the real window.
namespace hostile {

// Discovery over loopback with short windows: a 1.5 s search, one query round.
DiscoveryOptions loopbackDiscovery();

// An SSDP answer for an AVTransport renderer whose description is at hostPort and path.
std::string ssdpReply(const std::string& hostPort, const std::string& path = "/description.xml");

// size bytes of noise, the same for the same seed.
std::string garbage(std::size_t size, unsigned seed);

// Waits (at most 3 s) for one query on `at`, then calls answer(socket, from) once, on its
// own thread.
class SearchPeer {
  public:
    using Answer = std::function<void(net::Socket&, const net::Endpoint& from)>;
    SearchPeer(const net::Endpoint& at, Answer answer);
    ~SearchPeer();
    SearchPeer(const SearchPeer&) = delete;
    SearchPeer& operator=(const SearchPeer&) = delete;
    void join();
    bool ok() const { return ok_; }

  private:
    net::NetworkingScope scope_;
    net::Socket socket_;
    bool ok_ = false;
    std::thread thread_;
};

// Sends each datagram to `to` in order, pausing pauseMs after every `every` of them.
void sendAll(net::Socket& socket, const net::Endpoint& to, const std::vector<std::string>& datagrams,
             int every = 100, int pauseMs = 5);

// SSDP answers for renderers at these host:port texts.
std::vector<std::string> ssdpReplies(const std::vector<std::string>& hostPorts);
// SSDP answers of `count` made-up renderers, 127.0.1.1 to 127.0.1.count, all on port.
std::vector<std::string> madeUpRendererReplies(int count, std::uint16_t port);

// A web server that accepts and never answers.
FakeHttpServer::Handler silent();

// Renderers whose web server misbehaves in one way each: never answers, 10 MB of garbage,
// closes in the middle of the description, a description that never ends, a chunk that
// never comes, a 10 MB icon behind a good description.
struct Renderer {
    const char* what;
    FakeHttpServer::Handler handler;
};
std::vector<Renderer> renderers();
// Each of renderers() on a loopback server of its own. hostPorts[i] is renderers()[i]'s; one
// more, last, names 127.0.0.2 where nothing listens. ok: every server listens.
struct RendererFarm {
    std::vector<std::unique_ptr<FakeHttpServer>> servers;
    std::vector<std::string> hostPorts;
    bool ok = true;
};
RendererFarm startRenderers();
// Indexes into renderers() of the two whose names can be read.
constexpr std::size_t kHalfDescription = 2;  // friendlyName "Half"
constexpr std::size_t kBigIcon = 5;          // friendlyName "Big Icon", no icon

// A well-behaved renderer's web server: a description with this friendlyName, then close.
FakeHttpServer::Handler describedAs(const std::string& friendlyName);

// Sends thousands of datagrams a second to `to` for ms milliseconds: garbage, other
// services, answers without a location, an overlong host, and `real` among them. Returns
// how many went out; *elapsedMs gets how long it took.
int ssdpFlood(net::Socket& socket, const net::Endpoint& to, const std::string& real, int ms,
              long long* elapsedMs);

// The captured mDNS replies (fixture paths), all naming the receiver kMdnsHostPort.
extern const char* const kMdnsCaptures[3];
// Every cut of reply, and reply with its four counts raised to their largest.
std::vector<std::string> cutsAndCounts(const std::string& reply);
// The damaged forms of all captures, none of them whole, for a responder to send before
// wholeMdnsReply().
std::vector<std::string> damagedMdnsReplies();
std::string wholeMdnsReply();
// damagedMdnsReplies(), then wholeMdnsReply().
std::vector<std::string> damagedThenWholeMdnsReplies();
// The receiver that wholeMdnsReply() names, and the name it gives.
constexpr char kMdnsHostPort[] = "10.77.0.1:53725";

}  // namespace hostile
